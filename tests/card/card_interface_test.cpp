// The connection to the interface memory: the named-mapping route against
// real shared memory, the PCI route against the driver model (Linux: a
// user-space driver), and the word accesses.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>
#include <vector>

#include "card/board_list.h"
#include "card/card_interface.h"
#include "card/interface_header.h"
#include "card/pci_access.h"
#include "card/request_pool.h"
#include "image/firmware_image.h"
#ifndef _WIN32
#include "tests/card/driver_model.h"
#endif
#include "tests/support/shared_memory_object.h"

namespace qvr {
namespace {

// A connection that fails is expected to leave this value untouched, so the cases that fail
// compare AreaBOffset with it afterwards.
constexpr std::uint32_t PresetAreaB = 0xABC0;  // what AreaBOffset holds before a connection

#ifndef _WIN32
using test::Step;

// Short names for the requests that the driver model records, used to write the expected step
// lists.
constexpr std::uint32_t Open = RequestOpen;
constexpr std::uint32_t Version = RequestVersion;
constexpr std::uint32_t Map = RequestMapRegion;
constexpr std::uint32_t Unmap = RequestUnmapRegion;
constexpr std::uint32_t Bridge = RequestWriteBridge;

// Follows OpenBoards from its head through Next and collects each locator's name; the list is
// empty when OpenBoards is null.
std::vector<std::string> OpenBoardNames() {
  std::vector<std::string> names;
  for (BoardRecord* record = OpenBoards; record != nullptr; record = record->Next) {
    names.push_back(LocatorName(record->Locator));
  }
  return names;
}

// The three requests that the PCI route sends to one device before it can look at its memory, in
// the order expected: version, open, map.
std::vector<Step> OpenedAndMapped(const std::string& name) { return {{name, Version}, {name, Open}, {name, Map}}; }

// Concatenates the step lists in order, so an expected sequence can be written in parts.
std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
#endif

// Each test starts from a default CardInterface whose mapping name is unique and has never been
// published, so the named-mapping route finds nothing unless the test calls Publish.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    TheCard = CardInterface{};
    TheCard.MappingName = test::UniqueName("qvr card absent");
    TheCard.AreaBOffset = PresetAreaB;
  }
  // Disconnects first so that whatever the test connected is released, then resets the interface
  // for the next test.
  void TearDown() override {
    DisconnectInterface();
    TheCard = CardInterface{};
  }

  // Makes the named mapping that the connection finds first.
  test::ScopedSharedMemory& Publish(std::size_t size, bool magic, std::uint32_t areaB) {
    // Replacing published_ destroys any object that was published earlier. The magic at offset 0
    // and area B at offset 20 are written only when the object can hold both; a 2-byte object
    // stays without the magic.
    published_ = std::make_unique<test::ScopedSharedMemory>(size);
    if (size >= 24) {
      test::PokeWord(published_->View(), 0, magic ? ImageMagic : 0x11111111);
      test::PokeWord(published_->View(), 20, areaB);
    }
    TheCard.MappingName = published_->Name();
    return *published_;
  }

#ifndef _WIN32
  // Serves the PCI devices that a test adds; it exists only off Windows.
  test::DriverModel model;
#endif
  std::unique_ptr<test::ScopedSharedMemory> published_;
};

// ---- the named mapping ----

struct MappingCase {
  // The outcome of ConnectInterface for a published object of a given size, with or without the
  // magic.
  const char* name;
  std::size_t size;
  bool magic;
  std::int32_t expected;
  std::uint32_t areaB;  // AreaBOffset afterwards
};

class ConnectionByMapping : public Connection, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(ConnectionByMapping, NeverTriesThePciRoute) {
  const MappingCase& c = GetParam();
#ifndef _WIN32
  model.Add("QVZORVA-0");  // a card with the magic, which must not be asked
#endif
  // Area B is published as 0x200, but only the WithMagic case expects it to be taken over; the
  // others keep PresetAreaB.
  test::ScopedSharedMemory& object = Publish(c.size, c.magic, 0x200);

  EXPECT_EQ(ConnectInterface(), c.expected);
  EXPECT_NE(TheCard.MappingHandle, platform::NoSharedMemory);
  ASSERT_NE(TheCard.Base, nullptr);  // the mapping stays, magic or not
  EXPECT_EQ(TheCard.MappedSize, test::ViewSizeOf(c.size));
  EXPECT_EQ(TheCard.AreaBOffset, c.areaB);
#ifndef _WIN32
  // The model saw no request, even without the magic, so the mapping route never falls through to
  // PCI.
  EXPECT_TRUE(model.Steps().empty());
#endif
  EXPECT_EQ(OpenBoards, nullptr);

  // Base is the published object.
  if (c.size >= 64) {
    test::PokeWord(object.View(), 60, 0x600D600D);
    EXPECT_EQ(ReadInterfaceWord(60), 0x600D600Du);
  }
}

// The cases are the magic present, the magic absent, and an object too small to hold it.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionByMapping,
                         ::testing::Values(MappingCase{"WithMagic", 4096, true, StatusOk, 0x200},
                                           MappingCase{"WithoutMagic", 4096, false, StatusFailed, PresetAreaB},
                                           MappingCase{"TooSmallForTheMagic", 2, false, StatusFailed, PresetAreaB}),
                         [](const auto& info) { return std::string(info.param.name); });

// Linux: the driver model serves the devices.
#ifndef _WIN32
TEST_F(Connection, EmptyMappingIsLetGoAndThePciRouteTried) {
  // A zero-size object is published: the connection lets it go, with the handle back at
  // NoSharedMemory, and takes the PCI route instead.
  test::ScopedSharedMemory empty(0);
  TheCard.MappingName = empty.Name();
  model.Add("QVZORVA-0");
  EXPECT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(TheCard.MappingHandle, platform::NoSharedMemory);
  EXPECT_EQ(OpenBoardNames(), std::vector<std::string>{"QVZORVA-0"});
}

// ---- the PCI route ----

// Why no card was reached is said only of a card's memory that is there and
// refuses: here a card's device that nobody serves any more. A card reached
// at the next try clears it.
TEST_F(Connection, CardDeviceThatRefusesIsNamed) {
  // With no device at all, nothing refused, so Refusal stays empty.
  EXPECT_EQ(ConnectInterface(), StatusFailed);
  EXPECT_EQ(TheCard.Refusal, "") << "nothing is there";

  // Binding a Unix seqpacket socket and closing it leaves the path in place with nobody listening,
  // so connecting to it gets "Connection refused".
  const std::string stale = model.Directory() + "/QVZORVA-1";
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);
  EXPECT_EQ(ConnectInterface(), StatusFailed);
  EXPECT_EQ(TheCard.Refusal, "cannot open the card's interface memory \"" + stale + "\": Connection refused");

  // A device that serves, found at the next try, gives StatusOk and empties Refusal.
  model.Add("QVZORVA-2");
  EXPECT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(TheCard.Refusal, "");
}

TEST_F(Connection, ThirdInstanceFoundAfterTwoThatDoNotOpen) {
  // Only instance 2 is added; instances 0 and 1 do not exist and so never open.
  model.Add("QVZORVA-2", {.AreaBOffset = 0x340});
  EXPECT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(TheCard.MappingHandle, platform::NoSharedMemory);
  EXPECT_EQ(OpenBoardNames(), std::vector<std::string>{"QVZORVA-2"});
  EXPECT_EQ(TheCard.AreaBOffset, 0x340u);
  // The steps are version, open and map, then one bridge write on the same device.
  EXPECT_EQ(model.Steps(), Join({OpenedAndMapped("QVZORVA-2"), {{"QVZORVA-2", Bridge}}}));
  const auto requests = model.Requests();
  // requests[2] is the map request, naming region 2; requests[3] is the bridge write, with the
  // index and value that the connection sends.
  EXPECT_EQ(requests[2].Index, 2);
  EXPECT_EQ(requests[3].Index, 0x28);
  EXPECT_EQ(requests[3].Value, 0x50508000u);

  // Base is region 2 of the card, both ways.
  std::uint8_t* region = model.Region("QVZORVA-2", 2);
  // A word poked into region 2 is read back, and the run word written at area B 0x340 lands at
  // 0x348 of the region, which puts the run word at area B plus 8.
  test::PokeWord(region, 0x40, 0x0A0B0C0D);
  EXPECT_EQ(ReadInterfaceWord(0x40), 0x0A0B0C0Du);
  WriteInterfaceWord(TheCard.AreaBOffset + InterfaceHeader::AreaBRunWord, 1);
  EXPECT_EQ(test::PeekWord(region, 0x348), 1u);
}

TEST_F(Connection, LaterInstanceWithTheMagicReplacesOneWithout) {
  // Instance 0 is opened and mapped but lacks the magic. It stays mapped while instance 1 is
  // version-checked and opened, and is unmapped only before instance 1 is mapped.
  model.Add("QVZORVA-0", {.Magic = false});
  model.Add("QVZORVA-1");
  EXPECT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(OpenBoardNames(), std::vector<std::string>{"QVZORVA-1"});
  EXPECT_EQ(model.Steps(), Join({OpenedAndMapped("QVZORVA-0"),
                                 {{"QVZORVA-1", Version}, {"QVZORVA-1", Open}, {"QVZORVA-0", Unmap}},
                                 {{"QVZORVA-1", Map}, {"QVZORVA-1", Bridge}}}));
  const auto requests = model.Requests();
  // requests[5] is the unmap of instance 0: it names region 2 and carries the address that the
  // earlier map returned.
  EXPECT_EQ(requests[5].Index, 2);
  EXPECT_NE(requests[5].Address, 0u);
  // Instance 1 was added with the model's defaults, and 0x100 is the area B that it reports.
  EXPECT_EQ(TheCard.AreaBOffset, 0x100u);
}

// When the only instance lacks the magic, the connection fails but keeps it opened and mapped,
// with no bridge write and area B untouched.
TEST_F(Connection, OnlyInstanceWithoutTheMagicStaysHeld) {
  model.Add("QVZORVA-0", {.Magic = false});
  EXPECT_EQ(ConnectInterface(), StatusFailed);
  EXPECT_EQ(OpenBoardNames(), std::vector<std::string>{"QVZORVA-0"});
  ASSERT_NE(TheCard.Base, nullptr);
  test::PokeWord(model.Region("QVZORVA-0", 2), 8, 0x5EE);
  EXPECT_EQ(ReadInterfaceWord(8), 0x5EEu);
  EXPECT_EQ(TheCard.AreaBOffset, PresetAreaB);
  EXPECT_EQ(model.Steps(), OpenedAndMapped("QVZORVA-0"));
}

// Instance 0 was already unmapped for instance 1, so when mapping instance 1 fails nothing is
// held.
TEST_F(Connection, FailedMappingOfTheLastOpenedInstanceGivesItsStatus) {
  model.Add("QVZORVA-0", {.Magic = false});
  model.Add("QVZORVA-1", {.MapsRegions = false, .MapStatus = 0x8263});
  // The status comes back as a signed 16-bit value widened: 0x8263 is 33379, less 65536 gives
  // -32157.
  EXPECT_EQ(ConnectInterface(), static_cast<std::int16_t>(0x8263));  // sign-extended
  EXPECT_EQ(TheCard.Base, nullptr);
  EXPECT_EQ(OpenBoards, nullptr);
  EXPECT_EQ(RequestPool, nullptr);  // the library was shut down
  EXPECT_EQ(TheCard.AreaBOffset, PresetAreaB);
  EXPECT_EQ(model.Steps(), Join({OpenedAndMapped("QVZORVA-0"),
                                 {{"QVZORVA-1", Version}, {"QVZORVA-1", Open}, {"QVZORVA-0", Unmap}},
                                 {{"QVZORVA-1", Map}}}));
}

// A map that returns no address counts as failure, and nothing stays open.
TEST_F(Connection, RegionWithoutAnAddressIsNoConnection) {
  model.Add("QVZORVA-0", {.MapsRegions = false});
  EXPECT_EQ(ConnectInterface(), StatusFailed);
  EXPECT_EQ(TheCard.Base, nullptr);
  EXPECT_EQ(OpenBoards, nullptr);
}

struct InstanceCase {
  const char* name;
  std::vector<int> present;  // instances that exist, each with the magic
  std::int32_t expected;
  // The devices in the order of their first request, with repeats of the same device in a row
  // merged.
  std::vector<std::string> asked;
};

class ConnectionInstances : public Connection, public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(ConnectionInstances, WalksZeroTo127) {
  for (const int n : GetParam().present) model.Add("QVZORVA-" + std::to_string(n));
  EXPECT_EQ(ConnectInterface(), GetParam().expected);
  std::vector<std::string> asked;
  // Merges runs of consecutive requests to one device, so each device appears once per run.
  for (const auto& request : model.Requests()) {
    if (asked.empty() || asked.back() != request.Device) asked.push_back(request.Device);
  }
  EXPECT_EQ(asked, GetParam().asked);
  // After a failed walk nothing is held: no Base, no open boards, and the request pool is gone.
  if (GetParam().expected != StatusOk) {
    EXPECT_EQ(TheCard.Base, nullptr);
    EXPECT_EQ(OpenBoards, nullptr);
    EXPECT_EQ(RequestPool, nullptr);
  }
}

// The cases are: instance 128 alone is never asked, so the walk ends at 127; with 127 and 128 only
// 127 is asked; with 10 and 11 the walk stops at 10 once it has the magic.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionInstances,
                         ::testing::Values(InstanceCase{"NoneOpens", {}, StatusFailed, {}},
                                           InstanceCase{"Only128Exists", {128}, StatusFailed, {}},
                                           InstanceCase{"Only127Exists", {127, 128}, StatusOk, {"QVZORVA-127"}},
                                           InstanceCase{
                                               "FirstWithTheMagicEndsTheWalk", {10, 11}, StatusOk, {"QVZORVA-10"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connection, ConnectingAgainReleasesTheEarlierConnection) {
  model.Add("QVZORVA-0");
  ASSERT_EQ(ConnectInterface(), StatusOk);
  std::uint8_t* first = TheCard.Base;
  // Clears the record so that Steps shows only the second connection, which first unmaps the
  // region that the first connection mapped.
  model.ClearRequests();
  ASSERT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(model.Steps(), Join({{{"QVZORVA-0", Unmap}}, OpenedAndMapped("QVZORVA-0"), {{"QVZORVA-0", Bridge}}}));
  EXPECT_EQ(model.Requests()[0].Address, reinterpret_cast<std::uintptr_t>(first));
  EXPECT_EQ(OpenBoardNames(), std::vector<std::string>{"QVZORVA-0"});

  // A published mapping with the magic is preferred at the next connection, which drops the PCI
  // boards and takes the mapping's area B, 0x80. A further connection over the mapping still reads
  // the magic at 0.
  test::ScopedSharedMemory& object = Publish(4096, true, 0x80);
  ASSERT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(OpenBoards, nullptr);  // the PCI route was let go for the mapping
  EXPECT_EQ(TheCard.AreaBOffset, 0x80u);
  ASSERT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(ReadInterfaceWord(0), ImageMagic);
  (void)object;
}

#endif

// Disconnecting releases both routes but keeps AreaBOffset at 0x120; with no Base, a read gives 0.
TEST_F(Connection, DisconnectReleasesAndKeepsAreaB) {
  Publish(4096, true, 0x120);
  ASSERT_EQ(ConnectInterface(), StatusOk);
  DisconnectInterface();
  EXPECT_EQ(TheCard.Base, nullptr);
  EXPECT_EQ(TheCard.MappingHandle, platform::NoSharedMemory);
  EXPECT_EQ(TheCard.AreaBOffset, 0x120u);
  EXPECT_EQ(ReadInterfaceWord(0), 0u);
}

// ---- word access ----

class Words : public Connection {
 protected:
  // Each word test runs on a published 4096-byte object with the magic and area B at 0x100.
  void SetUp() override {
    Connection::SetUp();
    Publish(4096, true, 0x100);
    ASSERT_EQ(ConnectInterface(), StatusOk);
  }
  std::uint8_t* View() { return published_->View(); }
};

TEST_F(Words, WriteReachesTheMemoryAndLeavesTheFailureWordAlone) {
  // 0x250 is area B 0x100 plus 0x150, and it must still hold its value after both writes; 0x108 is
  // area B plus 8, the run word.
  test::PokeWord(View(), 0x100 + 0x150, 0x77777777);
  WriteInterfaceWord(0x108, 1);
  WriteInterfaceWord(InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  EXPECT_EQ(test::PeekWord(View(), 0x108), 1u);
  EXPECT_EQ(test::PeekWord(View(), 0), 0x12345678u);
  EXPECT_EQ(test::PeekWord(View(), 0x250), 0x77777777u);
}

// Values changed through the view between reads are seen by every read, so nothing read from the
// memory is kept.
TEST_F(Words, EveryReadIsFresh) {
  for (const std::uint32_t value : {0x00000001u, 0xAA8D4A8Cu, 0x12345678u}) {
    test::PokeWord(View(), InterfaceHeader::Magic, value);
    EXPECT_EQ(ReadInterfaceWord(InterfaceHeader::Magic), value);
  }
  for (const std::uint8_t value : {0x00, 0x02, 0xFF}) {
    View()[InterfaceHeader::CardStateByte] = value;
    EXPECT_EQ(ReadInterfaceByte(InterfaceHeader::CardStateByte), value);
  }
}

// reached is false for any access that does not fit wholly inside the 4096 bytes; for word access
// this includes an offset that is not a multiple of 4.
struct ReachCase {
  std::uint32_t offset;
  bool word;  // word or byte access
  bool reached;
};

class WordReach : public Words, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(WordReach, StaysInsideTheMemory) {
  const ReachCase& c = GetParam();
  // A read that does not reach the memory gives 0, and a write that does not reach it leaves all
  // 4096 bytes as they were.
  std::vector<std::uint8_t> before(View(), View() + 4096);
  if (c.word) {
    if (c.reached) test::PokeWord(View(), c.offset, 0x31415926);
    EXPECT_EQ(ReadInterfaceWord(c.offset), c.reached ? 0x31415926u : 0u);
    before.assign(View(), View() + 4096);
    WriteInterfaceWord(c.offset, 0x27182818);
    if (c.reached) {
      EXPECT_EQ(test::PeekWord(View(), c.offset), 0x27182818u);
    } else {
      EXPECT_EQ(std::vector<std::uint8_t>(View(), View() + 4096), before);
    }
  } else {
    if (c.reached) View()[c.offset] = 0x5D;
    EXPECT_EQ(ReadInterfaceByte(c.offset), c.reached ? 0x5D : 0);
  }
}

// 4092 is the last whole word and 4094 runs past the end; 0xFFFFFFFC plus 4 wraps to 0 in 32 bits,
// yet it is refused; 0x101 is not word-aligned; 4095 is the last byte.
INSTANTIATE_TEST_SUITE_P(Offsets, WordReach,
                         ::testing::Values(ReachCase{0, true, true}, ReachCase{4092, true, true},
                                           ReachCase{4094, true, false}, ReachCase{4096, true, false},
                                           ReachCase{0xFFFFFFFC, true, false}, ReachCase{0x101, true, false},
                                           ReachCase{25, false, true}, ReachCase{4095, false, true},
                                           ReachCase{4096, false, false}, ReachCase{0xFFFFFFFF, false, false}));

// An area B offset from the card that points past the memory: the run word
// and the failure word lie outside it and are never touched.
TEST_F(Connection, AreaBOutsideTheMemoryIsNotWritten) {
  // With the run word at area B plus 8, the write goes to 0xFFFFFF08, far past the 4096 bytes, so
  // no byte may change.
  test::ScopedSharedMemory& object = Publish(4096, true, 0xFFFFFF00);
  ASSERT_EQ(ConnectInterface(), StatusOk);
  EXPECT_EQ(TheCard.AreaBOffset, 0xFFFFFF00u);
  const std::vector<std::uint8_t> before(object.View(), object.View() + 4096);
  WriteInterfaceWord(TheCard.AreaBOffset + InterfaceHeader::AreaBRunWord, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(object.View(), object.View() + 4096), before);
}

}  // namespace
}  // namespace qvr
