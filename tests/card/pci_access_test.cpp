// The PCI driver access library against the driver model: statuses, the
// exact requests each operation sends, and the lists it keeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "card/board_list.h"
#include "card/pci_access.h"
#include "card/request_pool.h"
#include "tests/card/driver_model.h"

namespace qvr {
namespace {

using platform::DeviceHandle;
using platform::InvalidDevice;
using test::Step;

// Short names for the library's request codes, compared against the Code of each request the model
// records.
constexpr std::uint32_t Open = RequestOpen;
constexpr std::uint32_t Version = RequestVersion;
constexpr std::uint32_t Search = RequestSearch;
constexpr std::uint32_t Map = RequestMapRegion;
constexpr std::uint32_t Unmap = RequestUnmapRegion;
constexpr std::uint32_t Bridge = RequestWriteBridge;
constexpr std::uint32_t UnmapBuffer = RequestUnmapBuffer;

// Compares the whole object representation, padding bytes included, so two locators with equal
// fields but different padding still count as different.
bool SameLocator(const BoardLocator& a, const BoardLocator& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::vector<std::string> OpenBoardNames() {
  std::vector<std::string> names;
  for (BoardRecord* record = OpenBoards; record != nullptr; record = record->Next) {
    names.push_back(LocatorName(record->Locator));
  }
  return names;
}

// Counts every block linked into RequestPool, whether it is in use or idle.
std::size_t PoolBlocks() {
  std::size_t count = 0;
  for (RequestBlock* block = RequestPool; block != nullptr; block = block->Next) ++count;
  return count;
}

// Whether a shared mapping, as the driver hands over its regions, covers
// `address`. Private mappings do not count: once a region is given back,
// another thread of the process (the sanitizers' allocators among them) may
// map its own memory at the same address.
bool Mapped(std::uint64_t address) {
  // Each line of the maps file begins "start-end perms"; the first range that holds the address
  // decides the answer.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t start = 0, end = 0;
    char perms[5] = {};
    // Reads two hex bounds and the four permission characters; a line that does not yield all
    // three fields is skipped.
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &start, &end, perms) != 3) continue;
    // Ranges are half-open, so an address equal to `end` belongs to the next line; the fourth
    // permission character is 's' for a shared mapping and 'p' for a private one.
    if (address >= start && address < end) return perms[3] == 's';
  }
  return false;
}

// Each test starts with the library initialised and ends with it shut down. Members are destroyed
// only after TearDown has run, so `model` still answers the unmap requests that the shut-down
// sends.
class PciAccess : public ::testing::Test {
 protected:
  void SetUp() override { PciAccessEntry(PciAccessInitialise); }
  void TearDown() override { PciAccessEntry(PciAccessShutDown); }

  // Uses EXPECT rather than ASSERT, so a failed open is recorded but the caller carries on with
  // whatever handle OpenBoard wrote.
  DeviceHandle OpenNamed(const std::string& name) {
    BoardLocator locator = MakeLocator(name);
    DeviceHandle handle = InvalidDevice;
    EXPECT_EQ(OpenBoard(&locator, &handle), StatusOk) << name;
    return handle;
  }

  test::DriverModel model;
};

// ---- OpenBoard ----

TEST_F(PciAccess, OpenBoardAsksVersionThenLocatorAndReturnsTheDriversLocator) {
  model.Add("QVZORVA-0");
  BoardLocator locator = MakeLocator("QVZORVA-0");
  // Keeps the caller's locator, because a successful OpenBoard overwrites `locator` with the one
  // the driver answers.
  const BoardLocator asked = locator;
  DeviceHandle handle = InvalidDevice;
  ASSERT_EQ(OpenBoard(&locator, &handle), StatusOk);
  EXPECT_NE(handle, InvalidDevice);
  EXPECT_TRUE(SameLocator(locator, test::ModelLocator("QVZORVA-0")));
  ASSERT_NE(FindBoard(handle), nullptr);
  EXPECT_TRUE(SameLocator(FindBoard(handle)->Locator, asked));  // the record keeps the caller's copy
  // The version request reaches the device before the open request.
  EXPECT_EQ(model.Steps(), (std::vector<Step>{{"QVZORVA-0", Version}, {"QVZORVA-0", Open}}));
}

TEST_F(PciAccess, OpenBoardWithoutItsArguments) {
  BoardLocator locator = MakeLocator("QVZORVA-0");
  // No device is registered, so both calls fail on the argument check; the handle starts at 77
  // only so that it is not InvalidDevice.
  DeviceHandle handle = 77;
  EXPECT_EQ(OpenBoard(nullptr, &handle), StatusMissingArgument);
  EXPECT_EQ(OpenBoard(&locator, nullptr), StatusMissingArgument);
}

TEST_F(PciAccess, OpenBoardOfAnUnknownNameLeavesTheListAlone) {
  model.Add("QVZORVA-0");
  const DeviceHandle first = OpenNamed("QVZORVA-0");
  // Forgets the first open's requests, so Steps shows only what the failed open sends.
  model.ClearRequests();
  BoardLocator locator = MakeLocator("QVZORVA-9");
  // Starts at 77 to show that a failed open writes InvalidDevice.
  DeviceHandle handle = 77;
  EXPECT_EQ(OpenBoard(&locator, &handle), StatusFailed);
  EXPECT_EQ(handle, InvalidDevice);
  EXPECT_EQ(OpenBoardNames(), std::vector<std::string>{"QVZORVA-0"});
  EXPECT_EQ(OpenBoards->Handle, first);
  // No device carries this name, so nothing reaches any driver and the open record of the first
  // board stays at the head of the list.
  EXPECT_TRUE(model.Steps().empty());
}

TEST_F(PciAccess, OpenBoardOfADriverThatDoesNotAnswerLeavesNothing) {
  // Serves a device at the model's path that answers with only the given byte, not a full reply.
  test::RawServer mute(model.Directory() + "/QVZORVA-0", {0x00});
  BoardLocator locator = MakeLocator("QVZORVA-0");
  const BoardLocator asked = locator;
  DeviceHandle handle = 77;
  EXPECT_EQ(OpenBoard(&locator, &handle), StatusFailed);
  EXPECT_EQ(handle, InvalidDevice);
  // A failed open leaves the caller's locator as it was and adds no record.
  EXPECT_TRUE(SameLocator(locator, asked));
  EXPECT_EQ(OpenBoards, nullptr);
}

TEST_F(PciAccess, OpenBoardWithoutANameOpensTheFirstBoardASearchFinds) {
  // With an empty name the library opens this bridge device and asks it to search; its one match
  // names QVZORVA-3.
  model.Add("Pci9054-0", {.Matches = {test::ModelLocator("QVZORVA-3")}});
  model.Add("QVZORVA-3", {.OpenLocator = test::ModelLocator("QVZORVA-3b")});
  BoardLocator locator = MakeLocator("");
  DeviceHandle handle = InvalidDevice;
  ASSERT_EQ(OpenBoard(&locator, &handle), StatusOk);
  EXPECT_TRUE(SameLocator(locator, test::ModelLocator("QVZORVA-3b")));
  EXPECT_EQ(OpenBoardNames(), std::vector<std::string>{"QVZORVA-3"});
  // Order: the bridge's version and open, its search, then the found board's version and open.
  EXPECT_EQ(model.Steps(), (std::vector<Step>{{"Pci9054-0", Version},
                                              {"Pci9054-0", Open},
                                              {"Pci9054-0", Search},
                                              {"QVZORVA-3", Version},
                                              {"QVZORVA-3", Open}}));
}

// With no device at all the result is StatusNoDriver, which is distinct from the StatusFailed of a
// search that finds nothing.
TEST_F(PciAccess, OpenBoardWithoutANameAndNoBridgeDriver) {
  BoardLocator locator = MakeLocator("");
  DeviceHandle handle = 77;
  EXPECT_EQ(OpenBoard(&locator, &handle), StatusNoDriver);
  EXPECT_EQ(handle, InvalidDevice);
}

// ---- CloseBoard ----

TEST_F(PciAccess, CloseBoardOfAForeignHandleLeavesItOpen) {
  // A descriptor the library never opened; CloseBoard must refuse it, and the fcntl check confirms
  // that the descriptor is still valid.
  const int foreign = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(foreign, 0);
  EXPECT_EQ(CloseBoard(foreign), StatusFailed);
  EXPECT_NE(fcntl(foreign, F_GETFD), -1);
  close(foreign);
}

TEST_F(PciAccess, CloseBoardUnmapsEveryMappedRegionInIndexOrder) {
  model.Add("QVZORVA-0");
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  std::uint64_t four = 0, two = 0;
  // Maps index 4 before index 2, so the close order cannot simply follow the mapping order.
  ASSERT_EQ(MapBarWindow(handle, 4, &four), StatusOk);
  ASSERT_EQ(MapBarWindow(handle, 2, &two), StatusOk);
  model.ClearRequests();

  // The unmaps go out by ascending index (2, then 4), each with the address that its map returned.
  EXPECT_EQ(CloseBoard(handle), StatusOk);
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Code, Unmap);
  EXPECT_EQ(requests[0].Index, 2);
  EXPECT_EQ(requests[0].Address, two);
  EXPECT_EQ(requests[1].Code, Unmap);
  EXPECT_EQ(requests[1].Index, 4);
  EXPECT_EQ(requests[1].Address, four);
  // No shared mapping stays at either address once the board is closed.
  EXPECT_FALSE(Mapped(two));
  EXPECT_FALSE(Mapped(four));
  EXPECT_EQ(OpenBoards, nullptr);
  // The record is gone, so a second close of the same handle is refused.
  EXPECT_EQ(CloseBoard(handle), StatusFailed);
}

// ---- MapBarWindow ----

struct MapArgumentCase {
  const char* name;
  // Whether an address pointer is passed at all.
  bool withPlace;
  std::uint8_t index;
  // Whether the call uses the open handle or one 100 above it, which is in no record.
  bool openHandle;
  DriverStatus expected;
};

// Reuses the PciAccess fixture, so each case gets a fresh library and model.
class PciAccessMapArguments : public PciAccess, public ::testing::WithParamInterface<MapArgumentCase> {};

TEST_P(PciAccessMapArguments, AreCheckedBeforeAnyRequest) {
  const MapArgumentCase& c = GetParam();
  model.Add("QVZORVA-0");
  const DeviceHandle open = OpenNamed("QVZORVA-0");
  model.ClearRequests();
  std::uint64_t address = 0x1234;
  std::uint32_t size = 99;
  // A size pointer is passed in every case, but no case checks it.
  EXPECT_EQ(MapBarWindow(c.openHandle ? open : open + 100, c.index, c.withPlace ? &address : nullptr, &size),
            c.expected);
  if (c.withPlace) {
    EXPECT_EQ(address, 0u);
  }
  EXPECT_TRUE(model.Steps().empty());
}

// The cases fix the order of the checks. A missing address pointer wins over a bad index and a
// closed handle, and a bad index (7 or 255) wins over a closed handle. A closed handle is reported
// only when the other arguments pass.
INSTANTIATE_TEST_SUITE_P(Cases, PciAccessMapArguments,
                         ::testing::Values(MapArgumentCase{"NoPlace", false, 2, true, StatusMissingArgument},
                                           MapArgumentCase{"NoPlaceBeatsBadIndex", false, 7, false,
                                                           StatusMissingArgument},
                                           MapArgumentCase{"IndexSeven", true, 7, true, StatusBadBarIndex},
                                           MapArgumentCase{"Index255", true, 255, true, StatusBadBarIndex},
                                           MapArgumentCase{"BadIndexBeatsHandle", true, 7, false, StatusBadBarIndex},
                                           MapArgumentCase{"HandleNotOpen", true, 2, false, StatusNotOpen}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PciAccess, MapBarWindowTwiceSendsOneRequest) {
  // The region size the driver reports, 8192, is what both calls must return.
  model.Add("QVZORVA-0", {.RegionSize = 8192});
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  model.ClearRequests();
  std::uint64_t first = 0, second = 0;
  std::uint32_t firstSize = 0, secondSize = 0;
  ASSERT_EQ(MapBarWindow(handle, 2, &first, &firstSize), StatusOk);
  // The second call for index 2 is answered from the record: the same address and size, and no
  // second map request.
  ASSERT_EQ(MapBarWindow(handle, 2, &second, &secondSize), StatusOk);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(firstSize, 8192u);
  EXPECT_EQ(secondSize, 8192u);
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, Map);
  EXPECT_EQ(requests[0].Index, 2);

  // The address is the driver's region, in this process.
  test::PokeWord(model.Region("QVZORVA-0", 2), 64, 0xCAFEF00D);
  EXPECT_EQ(test::PeekWord(reinterpret_cast<std::uint8_t*>(first), 64), 0xCAFEF00Du);
}

struct NoAddressCase {
  const char* name;
  // Driver behaviour for the case, passed to model.Add.
  test::DeviceSetup setup;
  DriverStatus expected;
  std::vector<std::uint32_t> requests;  // what each map request sends
};

class PciAccessMapWithoutAddress : public PciAccess, public ::testing::WithParamInterface<NoAddressCase> {};

TEST_P(PciAccessMapWithoutAddress, LeavesTheRegionRequestedUntilTheBoardIsClosed) {
  const NoAddressCase& c = GetParam();
  // In each case the map of index 2 ends with no address: either the driver hands over no region,
  // or the region is too short and is given back.
  model.Add("QVZORVA-0", c.setup);
  DeviceHandle handle = OpenNamed("QVZORVA-0");
  model.ClearRequests();
  std::uint64_t address = 5;
  std::uint32_t size = 5;
  EXPECT_EQ(MapBarWindow(handle, 2, &address, &size), c.expected);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(FindBoard(handle)->Regions[2].Address, 0u);
  // The record marks index 2 as requested, although it holds no address.
  EXPECT_TRUE(FindBoard(handle)->Regions[2].MapRequested);
  std::vector<std::uint32_t> sent;
  for (const auto& request : model.Requests()) {
    sent.push_back(request.Code);
    if (request.Code == Unmap) {
      // What was handed over is given back: nothing stays mapped.
      EXPECT_EQ(request.Index, 2);
      EXPECT_FALSE(Mapped(request.Address));
    }
  }
  EXPECT_EQ(sent, c.requests);
  model.ClearRequests();
  // While the flag is set, later maps of index 2 return StatusMapRequested and send nothing.
  EXPECT_EQ(MapBarWindow(handle, 2, &address), StatusMapRequested);
  EXPECT_EQ(MapBarWindow(handle, 2, &address), StatusMapRequested);
  EXPECT_EQ(address, 0u);
  EXPECT_TRUE(model.Steps().empty());

  ASSERT_EQ(CloseBoard(handle), StatusOk);
  // The stored address is 0, so closing sends no unmap request.
  EXPECT_TRUE(model.Steps().empty());  // nothing stayed mapped, so nothing is unmapped
  // A fresh open gives a fresh record without the flag, so the first map again sends the same
  // requests and gets the same result.
  handle = OpenNamed("QVZORVA-0");
  model.ClearRequests();
  EXPECT_EQ(MapBarWindow(handle, 2, &address), c.expected);
  EXPECT_EQ(model.Requests().size(), c.requests.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PciAccessMapWithoutAddress,
    ::testing::Values(NoAddressCase{"NoAddress", {.MapsRegions = false}, StatusOk, {Map}},
                      NoAddressCase{
                          "NoAddressWithTheDriversStatus", {.MapsRegions = false, .MapStatus = 0x263}, 0x263, {Map}},
                      // One byte short of the interface header: refused, however the driver answered.
                      NoAddressCase{"RegionShorterThanTheHeader", {.RegionSize = 27}, StatusFailed, {Map, Unmap}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reused request buffer still holds an earlier reply (a version, a
// locator, an address); a request reaches the driver with the fields that
// its reply is read from cleared, so a driver that fills fewer of them
// cannot hand back stale bytes as its answer.
TEST_F(PciAccess, RequestsArriveWithTheirReplyFieldsCleared) {
  // Two devices are used, so the second device's requests go out after the first device's replies
  // have filled the request buffer.
  model.Add("QVZORVA-0");
  model.Add("QVZORVA-1");
  std::uint64_t address = 0;
  ASSERT_EQ(MapBarWindow(OpenNamed("QVZORVA-0"), 2, &address), StatusOk);
  ASSERT_EQ(MapBarWindow(OpenNamed("QVZORVA-1"), 2, &address), StatusOk);
  // A zero-filled locator, the value that an open request's reply field must carry when it is
  // sent.
  const BoardLocator none{};
  std::vector<std::uint32_t> codes;
  for (const auto& request : model.Requests()) {
    SCOPED_TRACE(request.Device);
    codes.push_back(request.Code);
    if (request.Code == Version) {
      EXPECT_EQ(request.Value, 0u);
    }
    if (request.Code == Open) {
      EXPECT_TRUE(SameLocator(request.Locator, none));
    }
    if (request.Code == Map) {
      EXPECT_EQ(request.Address, 0u);
      EXPECT_EQ(request.RegionSize, 0u);
    }
  }
  // Each device gets its version, open and map requests in that order, and the second device's
  // requests follow the first's.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{Version, Open, Map, Version, Open, Map}));
}

TEST_F(PciAccess, DriverThatWentAwayAnswersNothingStale) {
  model.Add("QVZORVA-0");
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  // From here on the device no longer answers requests.
  model.Stop("QVZORVA-0");
  // The last reply left the version at 8 and a locator from 12 on; none of
  // it may come back as an address.
  std::uint64_t address = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(MapBarWindow(handle, 2, &address, &size), StatusFailed);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(WriteBridgeRegister(handle, 0x28, 1), StatusFailed);
  std::uint8_t major = 9, minor = 9, revision = 9;
  EXPECT_EQ(QueryDriverVersion(handle, &major, &minor, &revision), StatusFailed);
  // Each output started at 9, so a sum of 0 means that the failed query wrote zero into all three.
  EXPECT_EQ(major + minor + revision, 0);
  // The close still succeeds, because the failed map left no address, so no unmap request is
  // needed.
  EXPECT_EQ(CloseBoard(handle), StatusOk);
}

// ---- UnmapBarWindow ----

TEST_F(PciAccess, UnmapBarWindowRefusals) {
  model.Add("QVZORVA-0");
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  std::uint64_t mapped = 0;
  ASSERT_EQ(MapBarWindow(handle, 2, &mapped), StatusOk);
  model.ClearRequests();

  std::uint64_t zero = 0, stranger = mapped + 4096, known = mapped;
  // A null address pointer is checked first, then a zero address, then the handle, then whether
  // the address matches a mapped region.
  EXPECT_EQ(UnmapBarWindow(handle, nullptr), StatusMissingArgument);
  EXPECT_EQ(UnmapBarWindow(handle, &zero), StatusNoSuchMapping);
  EXPECT_EQ(UnmapBarWindow(handle + 100, &known), StatusNotOpen);
  EXPECT_EQ(UnmapBarWindow(handle, &stranger), StatusNoSuchMapping);
  // Refused calls leave the caller's address unchanged.
  EXPECT_EQ(stranger, mapped + 4096);
  EXPECT_EQ(known, mapped);
  EXPECT_TRUE(model.Steps().empty());
}

TEST_F(PciAccess, UnmapBarWindowReleasesOnlyThatRegion) {
  model.Add("QVZORVA-0", {.ReplyStatus = 0x250});
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  std::uint64_t two = 0, five = 0;
  ASSERT_EQ(MapBarWindow(handle, 2, &two), StatusOk);
  ASSERT_EQ(MapBarWindow(handle, 5, &five), StatusOk);
  model.ClearRequests();

  std::uint64_t address = five;
  EXPECT_EQ(UnmapBarWindow(handle, &address), 0x250);  // the driver's status, whatever it is
  // The caller's address is zeroed even though the driver's status is not StatusOk.
  EXPECT_EQ(address, 0u);
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, Unmap);
  EXPECT_EQ(requests[0].Index, 5);
  EXPECT_EQ(requests[0].Address, five);
  EXPECT_FALSE(Mapped(five));
  // The cleared flag lets index 5 be mapped again, unlike the MapRequested case above.
  EXPECT_FALSE(FindBoard(handle)->Regions[5].MapRequested);

  model.ClearRequests();
  std::uint64_t again = 0;
  EXPECT_EQ(MapBarWindow(handle, 2, &again), StatusOk);
  EXPECT_EQ(again, two);
  EXPECT_EQ(MapBarWindow(handle, 5, &again), StatusOk);
  EXPECT_NE(again, 0u);
  EXPECT_EQ(model.Steps(), (std::vector<Step>{{"QVZORVA-0", Map}}));
}

// ---- WriteBridgeRegister, QueryDriverVersion ----

TEST_F(PciAccess, WriteBridgeRegisterPassesOffsetAndValue) {
  model.Add("QVZORVA-0", {.ReplyStatus = 0x299});
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  model.ClearRequests();
  EXPECT_EQ(WriteBridgeRegister(handle, 0x28, 0x50508000), 0x299);
  // A handle that is not open is refused before any request, so only the first call reaches the
  // driver.
  EXPECT_EQ(WriteBridgeRegister(handle + 100, 0x28, 0x50508000), StatusNotOpen);
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Code, Bridge);
  // The register offset travels in the request's Index field and the value in its Value field.
  EXPECT_EQ(requests[0].Index, 0x28);
  EXPECT_EQ(requests[0].Value, 0x50508000u);
}

TEST_F(PciAccess, QueryDriverVersionSplitsTheValue) {
  // 0xFF030201 splits into major 3 (bits 23 to 16), minor 2 and revision 1; the top byte 0xFF is
  // not used.
  model.Add("QVZORVA-0", {.Version = 0xFF030201});
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  std::uint8_t major = 0, minor = 0, revision = 0;
  EXPECT_EQ(QueryDriverVersion(handle, &major, &minor, &revision), StatusOk);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 2);
  EXPECT_EQ(revision, 1);
  // Any missing output pointer gives StatusMissingArgument.
  EXPECT_EQ(QueryDriverVersion(handle, nullptr, &minor, &revision), StatusMissingArgument);
  EXPECT_EQ(QueryDriverVersion(handle, &major, &minor, nullptr), StatusMissingArgument);
  EXPECT_EQ(QueryDriverVersion(handle + 100, &major, &minor, &revision), StatusNotOpen);
}

// ---- UnmapDriverBuffer ----

struct BufferCase {
  const char* name;
  bool withPlace;
  // The address the caller passes, compared with the UserAddress in `recorded`.
  std::uint32_t address;
  bool openHandle;
  // The descriptor written straight into the board's record before the call.
  BufferDescriptor recorded;
  // The status the model puts in every reply.
  DriverStatus driverStatus;
  DriverStatus expected;
  // Whether an unmap-buffer request should reach the driver.
  bool sent;
};

class PciAccessDriverBuffer : public PciAccess, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(PciAccessDriverBuffer, Unmap) {
  const BufferCase& c = GetParam();
  model.Add("QVZORVA-0", {.ReplyStatus = c.driverStatus});
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  // Writes the descriptor directly into the record, so UnmapDriverBuffer has something to match
  // against.
  FindBoard(handle)->Buffer = c.recorded;
  model.ClearRequests();

  std::uint32_t address = c.address;
  EXPECT_EQ(UnmapDriverBuffer(c.openHandle ? handle : handle + 100, c.withPlace ? &address : nullptr), c.expected);
  // Only StatusOk clears the caller's address and the record; a refusal from the driver leaves
  // both as they were.
  const bool cleared = c.expected == StatusOk;
  EXPECT_EQ(address, cleared ? 0u : c.address);
  EXPECT_EQ(FindBoard(handle)->Buffer.UserAddress, cleared ? 0u : c.recorded.UserAddress);
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
  if (c.sent) {
    EXPECT_EQ(requests[0].Code, UnmapBuffer);
    // The request carries the three words of the recorded descriptor, in order.
    EXPECT_EQ(requests[0].Descriptor,
              (std::array<std::uint32_t, 3>{c.recorded.UserAddress, c.recorded.Second, c.recorded.Third}));
  }
  FindBoard(handle)->Buffer = {};  // nothing for the shut-down to release
}

constexpr BufferDescriptor Described{0x7000, 0x10, 0x20};

// Checks run in this order: the address pointer, a zero address, the handle, a match with the
// recorded address (0x7004 is not 0x7000), then non-zero second and third words. Only then is a
// request sent, and whatever status the driver returns is passed through.
INSTANTIATE_TEST_SUITE_P(
    Cases, PciAccessDriverBuffer,
    ::testing::Values(
        BufferCase{"NoPlace", false, 0x7000, true, Described, StatusOk, StatusMissingArgument, false},
        BufferCase{"AddressZero", true, 0, true, Described, StatusOk, StatusNoSuchMapping, false},
        BufferCase{"HandleNotOpen", true, 0x7000, false, Described, StatusOk, StatusNotOpen, false},
        BufferCase{"OtherAddress", true, 0x7004, true, Described, StatusOk, StatusNoSuchMapping, false},
        BufferCase{"NoSecondWord", true, 0x7000, true, {0x7000, 0, 0x20}, StatusOk, StatusBadDescriptor, false},
        BufferCase{"NoThirdWord", true, 0x7000, true, {0x7000, 0x10, 0}, StatusOk, StatusBadDescriptor, false},
        BufferCase{"Unmapped", true, 0x7000, true, Described, StatusOk, StatusOk, true},
        BufferCase{"DriverRefuses", true, 0x7000, true, Described, 0x260, 0x260, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PciAccess, CloseBoardUnmapsTheDriverBuffer) {
  model.Add("QVZORVA-0");
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  // With a descriptor recorded and no region mapped, the close sends exactly one unmap-buffer
  // request.
  FindBoard(handle)->Buffer = Described;
  model.ClearRequests();
  EXPECT_EQ(CloseBoard(handle), StatusOk);
  EXPECT_EQ(model.Steps(), (std::vector<Step>{{"QVZORVA-0", UnmapBuffer}}));
}

// ---- shut-down and the pool ----

TEST_F(PciAccess, ShutDownClosesBoardsInOpeningOrderThenReleasesThePool) {
  model.Add("QVZORVA-1");
  model.Add("QVZORVA-0");
  // QVZORVA-1 is opened first, although it was added to the model second.
  const DeviceHandle first = OpenNamed("QVZORVA-1");
  const DeviceHandle second = OpenNamed("QVZORVA-0");
  std::uint64_t a2 = 0, a4 = 0, b2 = 0;
  // Regions are mapped out of order across the two boards, so the unmap order comes from the
  // shut-down alone.
  ASSERT_EQ(MapBarWindow(second, 2, &b2), StatusOk);
  ASSERT_EQ(MapBarWindow(first, 4, &a4), StatusOk);
  ASSERT_EQ(MapBarWindow(first, 2, &a2), StatusOk);
  model.ClearRequests();

  PciAccessEntry(PciAccessShutDown);
  const auto requests = model.Requests();
  // Expected order: the first-opened board, with its regions by ascending index (2, then 4), then
  // the second board.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Device, "QVZORVA-1");
  EXPECT_EQ(requests[0].Index, 2);
  EXPECT_EQ(requests[0].Address, a2);
  EXPECT_EQ(requests[1].Device, "QVZORVA-1");
  EXPECT_EQ(requests[1].Index, 4);
  EXPECT_EQ(requests[1].Address, a4);
  EXPECT_EQ(requests[2].Device, "QVZORVA-0");
  EXPECT_EQ(requests[2].Index, 2);
  EXPECT_EQ(requests[2].Address, b2);
  for (const auto& request : requests) EXPECT_EQ(request.Code, Unmap);
  EXPECT_EQ(OpenBoards, nullptr);
  EXPECT_EQ(RequestPool, nullptr);
  // F_GETFD failing shows that both handles were closed as descriptors.
  EXPECT_EQ(fcntl(static_cast<int>(first), F_GETFD), -1);
  EXPECT_EQ(fcntl(static_cast<int>(second), F_GETFD), -1);
}

TEST_F(PciAccess, PoolHoldsOnlyWhatWasInUseAtOnce) {
  model.Add("QVZORVA-0");
  const DeviceHandle handle = OpenNamed("QVZORVA-0");
  std::uint64_t address = 0;
  // The results are not checked here; these calls only run one request after another, so a single
  // block can serve them all.
  MapBarWindow(handle, 2, &address);
  WriteBridgeRegister(handle, 0x28, 1);
  EXPECT_EQ(PoolBlocks(), 1u);

  model.Add("Pci9054-0", {.Matches = {test::ModelLocator("QVZORVA-0")}});
  BoardLocator criteria = MakeLocator("");
  ASSERT_EQ(SearchBoard(&criteria, 0), StatusOk);
  // The search holds its block while the bridge device's own requests run, so a second block is
  // needed.
  EXPECT_EQ(PoolBlocks(), 2u);  // the search's own block and one for each request of the bridge driver
  for (RequestBlock* block = RequestPool; block != nullptr; block = block->Next) {
    EXPECT_FALSE(block->InUse.load());
    // Each idle block keeps the event in its Overlapped structure, not NoEvent.
    EXPECT_NE(block->Overlapped.event, platform::NoEvent);
  }
}

// ---- SearchBoard ----

struct SearchCase {
  const char* name;
  std::vector<std::pair<std::string, std::size_t>> bridges;  // driver name and how many boards it finds
  std::uint32_t wanted;
  DriverStatus expected;
  std::string found;                // name of the board whose locator the caller gets
  std::vector<std::string> asked;   // bridge devices that receive a search request
  std::vector<std::uint32_t> sent;  // the index each of them is sent
};

class PciAccessSearch : public PciAccess, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(PciAccessSearch, AsksTheBridgeDriversInOrder) {
  const SearchCase& c = GetParam();
  // Each bridge is registered as "<name>-0", and its matches are named "<name>-b0", "<name>-b1",
  // and so on.
  for (const auto& [bridge, count] : c.bridges) {
    test::DeviceSetup setup;
    for (std::size_t i = 0; i < count; ++i)
      setup.Matches.push_back(test::ModelLocator(bridge + "-b" + std::to_string(i)));
    model.Add(bridge + "-0", setup);
  }
  BoardLocator criteria = MakeLocator("");
  criteria.FirstIdentifier = 0x1234;
  const BoardLocator asked = criteria;

  EXPECT_EQ(SearchBoard(&criteria, c.wanted), c.expected);
  // When no board is found, the caller's criteria are left as they were.
  if (c.found.empty()) {
    EXPECT_TRUE(SameLocator(criteria, asked));
  } else {
    EXPECT_TRUE(SameLocator(criteria, test::ModelLocator(c.found)));
  }

  std::vector<std::string> searched;
  std::vector<std::uint32_t> sent;
  for (const auto& request : model.Requests()) {
    if (request.Code != Search) continue;
    searched.push_back(request.Device);
    sent.push_back(request.Value);
    EXPECT_TRUE(SameLocator(request.Locator, asked));
  }
  EXPECT_EQ(searched, c.asked);
  EXPECT_EQ(sent, c.sent);
  // The bridge devices opened for the search are all closed again by the time SearchBoard returns.
  EXPECT_EQ(OpenBoards, nullptr);  // every bridge device is closed again
}

// Matches count across drivers. In MatchesCountAcrossDrivers, wanted 2 goes to Pci9054, which
// finds one; the remaining 2 - 1 = 1 is sent to Pci9030, whose second match, Pci9030-b1, is
// returned, and Pci9656 is never asked. The `asked` lists show the library's own order of bridge
// drivers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PciAccessSearch,
    ::testing::Values(
        SearchCase{
            "SecondDriverFindsOne", {{"Pci9054", 1}, {"Pci9030", 3}}, 0, StatusOk, "Pci9054-b0", {"Pci9054-0"}, {0}},
        SearchCase{"MatchesCountAcrossDrivers",
                   {{"Pci9054", 1}, {"Pci9030", 2}, {"Pci9656", 5}},
                   2,
                   StatusOk,
                   "Pci9030-b1",
                   {"Pci9054-0", "Pci9030-0"},
                   {2, 1}},
        SearchCase{"LastDriverInTheTable", {{"Pci9656", 1}}, 0, StatusOk, "Pci9656-b0", {"Pci9656-0"}, {0}},
        SearchCase{"NotEnoughMatches",
                   {{"Pci9080", 1}, {"Pci9056", 1}},
                   2,
                   StatusFailed,
                   "",
                   {"Pci9080-0", "Pci9056-0"},
                   {2, 1}},
        SearchCase{"DriversWithoutMatches", {{"Pci480", 0}}, 0, StatusFailed, "", {"Pci480-0"}, {0}},
        SearchCase{"NoDriverOpens", {}, 0, StatusNoDriver, "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Null criteria are refused before any driver is opened.
TEST_F(PciAccess, SearchWithoutALocator) { EXPECT_EQ(SearchBoard(nullptr, 0), StatusMissingArgument); }

}  // namespace
}  // namespace qvr
