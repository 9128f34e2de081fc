// The requests the access library sends, held against the driver's own
// numbers: each operation's control code and the bytes it puts at each
// offset of the 36-byte request buffer, and what it takes from the reply.
// The values are written out here, not taken from the library's constants,
// so that a wrong constant cannot agree with itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "card/board_list.h"
#include "card/pci_access.h"
#include "tests/card/driver_model.h"

namespace qvr {
namespace {

using platform::DeviceHandle;
using platform::InvalidDevice;

// The request buffer must be exactly 36 bytes, so every offset checked below stays inside it.
static_assert(sizeof(RequestBuffer) == 36, "the driver takes a 36-byte request buffer");

// Bytes expected at `offset` of the buffer as the driver receives it.
struct Field {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

// Little-endian byte order: Le16(0x28) gives {0x28, 0x00}, and Le32(1) gives {1, 0, 0, 0}.
std::vector<std::uint8_t> Le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// The raw bytes of a locator, padding included, as they sit in the request buffer.
std::vector<std::uint8_t> BytesOf(const BoardLocator& locator) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&locator);
  return {p, p + sizeof(locator)};
}

// Formats a code for failure messages, for example 0x222000.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

constexpr DriverStatus DriverReplyStatus = 0x260;  // neither a status the library makes nor 512

class DriverRequests;

struct CodeCase {
  const char* name;
  // The control code that the operation must send exactly once.
  std::uint32_t code;
  // The device that this request must reach.
  const char* device;
  // Runs the operation, checks what it took from the reply, and returns the
  // fields its request must have carried.
  std::function<std::vector<Field>(DriverRequests&)> act;
};

// SetUp initialises the library and then registers a card with a known version and reply status,
// plus a bridge device with two matches. `model` is built before SetUp runs and is destroyed after
// TearDown.
class DriverRequests : public ::testing::TestWithParam<CodeCase> {
 public:
  void SetUp() override {
    PciAccessEntry(PciAccessInitialise);
    model.Add("QVZORVA-0", {.Version = 0x00030201, .ReplyStatus = DriverReplyStatus});
    model.Add("Pci9054-0", {.Matches = {test::ModelLocator("QVZORVA-4"), test::ModelLocator("QVZORVA-5")}});
  }
  void TearDown() override { PciAccessEntry(PciAccessShutDown); }

  // The card's device, opened; the requests of the opening forgotten.
  DeviceHandle Opened() {
    BoardLocator locator = MakeLocator("QVZORVA-0");
    DeviceHandle handle = InvalidDevice;
    EXPECT_EQ(OpenBoard(&locator, &handle), StatusOk);
    model.ClearRequests();
    return handle;
  }

  test::DriverModel model;
};

// Each case runs one operation and returns the bytes its request must carry at given offsets. An
// empty list means only the code and the device are checked.
const CodeCase Cases[] = {
    {"OpenBoard", 0x222000, "QVZORVA-0",
     [](DriverRequests&) {
       BoardLocator locator = MakeLocator("QVZORVA-0");
       DeviceHandle handle = InvalidDevice;
       EXPECT_EQ(OpenBoard(&locator, &handle), StatusOk);
       EXPECT_EQ(BytesOf(locator), BytesOf(test::ModelLocator("QVZORVA-0"))) << "the reply's locator at 12";
       return std::vector<Field>{};
     }},
    {"QueryDriverVersion", 0x222004, "QVZORVA-0",
     [](DriverRequests& t) {
       const DeviceHandle handle = t.Opened();
       std::uint8_t major = 0, minor = 0, revision = 0;
       EXPECT_EQ(QueryDriverVersion(handle, &major, &minor, &revision), StatusOk);
       EXPECT_EQ(major, 3) << "bits 23..16 of the value at 8";
       EXPECT_EQ(minor, 2);
       EXPECT_EQ(revision, 1);
       return std::vector<Field>{};
     }},
    {"SearchBoard", 0x222010, "Pci9054-0",
     [](DriverRequests&) {
       BoardLocator criteria = MakeLocator("");
       criteria.Bus = 3;
       const auto asked = BytesOf(criteria);
       // Wanted index 1 selects the second of the bridge's two matches.
       EXPECT_EQ(SearchBoard(&criteria, 1), StatusOk);
       EXPECT_EQ(BytesOf(criteria), BytesOf(test::ModelLocator("QVZORVA-5")))
           << "the second of the two matches (the count at 8), its locator at 12";
       // The index goes out as a 32-bit word at 8, followed by the caller's criteria from offset
       // 12.
       return std::vector<Field>{{8, Le32(1)}, {12, asked}};
     }},
    {"MapBarWindow", 0x22201C, "QVZORVA-0",
     [](DriverRequests& t) {
       const DeviceHandle handle = t.Opened();
       std::uint64_t address = 0;
       EXPECT_EQ(MapBarWindow(handle, 2, &address), StatusOk) << "the status at 0";
       EXPECT_NE(address, 0u);
       // The region index goes out as a 16-bit value at offset 4.
       return std::vector<Field>{{4, Le16(2)}};
     }},
    {"UnmapBarWindow", 0x222020, "QVZORVA-0",
     [](DriverRequests& t) {
       const DeviceHandle handle = t.Opened();
       std::uint64_t address = 0;
       EXPECT_EQ(MapBarWindow(handle, 5, &address), StatusOk);
       t.model.ClearRequests();
       const std::uint64_t mapped = address;
       EXPECT_EQ(UnmapBarWindow(handle, &address), DriverReplyStatus) << "the status at 0";
       // Offset 8 holds only the low 32 bits of the mapped address.
       return std::vector<Field>{{4, Le16(5)}, {8, Le32(static_cast<std::uint32_t>(mapped))}};
     }},
    {"UnmapDriverBuffer", 0x222030, "QVZORVA-0",
     [](DriverRequests& t) {
       const DeviceHandle handle = t.Opened();
       FindBoard(handle)->Buffer = {0x7000, 0x10, 0x20};
       std::uint32_t address = 0x7000;
       EXPECT_EQ(UnmapDriverBuffer(handle, &address), DriverReplyStatus) << "the status at 0";
       FindBoard(handle)->Buffer = {};
       // The descriptor's three words go out at offsets 12, 16 and 20.
       return std::vector<Field>{{12, Le32(0x7000)}, {16, Le32(0x10)}, {20, Le32(0x20)}};
     }},
    {"WriteBridgeRegister", 0x22204C, "QVZORVA-0",
     [](DriverRequests& t) {
       const DeviceHandle handle = t.Opened();
       EXPECT_EQ(WriteBridgeRegister(handle, 0x28, 0x50508000), DriverReplyStatus) << "the status at 0";
       // The register offset goes out as 16 bits at 4, and the value as 32 bits at 8.
       return std::vector<Field>{{4, Le16(0x28)}, {8, Le32(0x50508000)}};
     }},
};

TEST_P(DriverRequests, CarryTheDriversCodeAndLayout) {
  const CodeCase& c = GetParam();
  // Runs the operation, which also checks its reply, and keeps the fields that its request must
  // have carried.
  const std::vector<Field> fields = c.act(*this);

  const auto requests = model.Requests();
  std::string sent;
  for (const auto& request : requests) {
    sent += " " + request.Device + ":" + Hex(request.Code);
    // Every request sent, not only the matching one, must carry a code that the driver model
    // recognises.
    EXPECT_TRUE(request.Known) << c.name << " sent " << Hex(request.Code) << " to " << request.Device
                               << ", which is no request of the driver";
  }
  std::vector<test::RecordedRequest> matching;
  // Exactly one request with this code may reach this device; a repeat or a wrong target both fail
  // here.
  for (const auto& request : requests)
    if (request.Code == c.code && request.Device == c.device) matching.push_back(request);
  ASSERT_EQ(matching.size(), 1u) << c.name << " must send request " << Hex(c.code) << " to " << c.device
                                 << " once; it sent:" << sent;
  for (const Field& field : fields) {
    const auto& buffer = matching[0].Buffer;
    // Bounds check before slicing, so a field past the end of the recorded buffer fails instead of
    // reading beyond it.
    ASSERT_LE(field.offset + field.bytes.size(), buffer.size());
    EXPECT_EQ(
        std::vector<std::uint8_t>(buffer.begin() + static_cast<std::ptrdiff_t>(field.offset),
                                  buffer.begin() + static_cast<std::ptrdiff_t>(field.offset + field.bytes.size())),
        field.bytes)
        << c.name << ": the bytes at offset " << field.offset << " of request " << Hex(c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, DriverRequests, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvr
