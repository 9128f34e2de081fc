// qvr-card-sim as a program: its options as the card's header shows them,
// restarts and further runs, the run word, and its life as a process.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <thread>

#include "card/card_interface.h"
#include "card/interface_header.h"
#include "simcard/interface_library/qvrzorva.h"
#include "simcard/mailbox.h"
#include "simcard/memory_layout.h"
#include "simcard/shared_words.h"
#include "simcard/sim/options.h"
#include "simcard/sim_control.h"
#include "tests/simcard/case_name.h"
#include "tests/simcard/sim_harness.h"
#include "tests/support/help_names.h"
#include "tools/image_maker.h"

namespace qvr::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small image whose firmware record carries `version` (status, major, minor, patch).
ImageBuffer SmallImage(std::uint8_t minor) {
  // Only size and minor are set; after a run the header's version word carries the minor in its
  // second-lowest byte, so minor 2 gives 0x04010200 in AsksForFurtherRunsAsOften.
  tool::ImageSpec recipe;
  recipe.size = 0x9000;
  recipe.minor = minor;
  return BufferOf(tool::MakeImage(recipe));
}

class SimulatorTest : public SimTest {};

// One start: the simulator's arguments and the header words expected once its ready line has come.
struct HeaderCase {
  std::vector<std::string> args;
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t cardState;
};

class InitialHeader : public SimulatorTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(InitialHeader, ShowsTheOptions) {
  Start(GetParam().args);
  simcard::CardMemory& memory = Memory();
  ASSERT_NE(memory.base, nullptr);
  EXPECT_EQ(Word(memory, InterfaceHeader::Magic), GetParam().magic);
  EXPECT_EQ(Word(memory, InterfaceHeader::FirmwareVersion), GetParam().version);
  EXPECT_EQ(Word(memory, InterfaceHeader::CardState), GetParam().cardState);
  EXPECT_TRUE(simcard::FindMailbox(memory.base, memory.size)) << "the mailbox is served in any case";

  // The loader's own connection agrees.
  TheCard.MappingName = Name();
  // ConnectInterface succeeds only where the magic is present, so the --no-magic case expects
  // StatusFailed.
  EXPECT_EQ(ConnectInterface(), GetParam().magic == ImageMagic ? StatusOk : StatusFailed);
  DisconnectInterface();
}

// The version word packs status, major, minor and patch one byte each from the top: --status 3
// --version 2.3.4 gives 0x03020304; with no options it is 0x04010000 with card state 1.
INSTANTIATE_TEST_SUITE_P(Options, InitialHeader,
                         ::testing::Values(HeaderCase{{}, ImageMagic, 0x04010000, 1},
                                           HeaderCase{
                                               {"--status", "3", "--version", "2.3.4"}, ImageMagic, 0x03020304, 1},
                                           HeaderCase{{"--status", "0", "--version", "0.0.0"}, ImageMagic, 0, 1},
                                           HeaderCase{{"--card-state", "0x201"}, ImageMagic, 0x04010000, 0x201},
                                           HeaderCase{{"--card-state", "0"}, ImageMagic, 0x04010000, 0},
                                           HeaderCase{{"--no-magic"}, 0, 0x04010000, 1}),
                         [](const auto& info) { return CaseName(info.param.args); });

TEST_F(SimulatorTest, StartsFromAnImageFile) {
  const std::string file = TempPath("start.q37");
  tool::ImageSpec recipe;
  recipe.status = 1;
  recipe.major = 3;
  recipe.minor = 1;
  recipe.patch = 2;
  ASSERT_EQ(tool::WriteSRecordFile(file, recipe), std::nullopt);
  Start({"--flash", file});
  // Status 1, major 3, minor 1, patch 2 give 0x01030102; the status command names status 1
  // Development.
  EXPECT_EQ(Word(Memory(), InterfaceHeader::FirmwareVersion), 0x01030102u);
  const auto status = Run({"status"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_TRUE(Contains(status.output, "firmware: Development 3.1.2\n")) << status.output;
  EXPECT_TRUE(Contains(status.output, "magic: present")) << status.output;
}

struct BadFile {
  const char* what;
  const char* content;  // nullptr: no file at all
};

class UnloadableImage : public SimulatorTest, public ::testing::WithParamInterface<BadFile> {};

// A file the simulator cannot load must end the run with exit code 1 naming the file, before any
// ready line and before a mapping is made.
TEST_P(UnloadableImage, StopsTheStart) {
  const std::string file = TempPath("bad.q37");
  // With no content the file is never written, which gives the missing case.
  if (GetParam().content != nullptr) {
    FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(GetParam().content, out);
    std::fclose(out);
  }
  const auto run = Run({"--flash", file});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, file)) << run.output;
  EXPECT_FALSE(Contains(run.output, simcard::ReadyLine));
  EXPECT_FALSE(MappingExists(Name()));
}

INSTANTIATE_TEST_SUITE_P(Files, UnloadableImage,
                         ::testing::Values(BadFile{"missing", nullptr}, BadFile{"not S-records", "hello\n"},
                                           BadFile{"record beyond the buffer", "S20804000001020304EB\n"}),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST_F(SimulatorTest, AsksForFurtherRunsAsOften) {
  // --reprogram 2 asks for two runs beyond the first, so three are made; the first two end in card
  // state 0x201 and the last in 1.
  Start({"--reprogram", "2", "--restart-ms", "0"});
  const std::vector<std::uint32_t> expectedStates = {0x201, 0x201, 1};
  for (std::size_t run = 0; run < expectedStates.size(); ++run) {
    // Each run takes the magic away first, so the AwaitWord below waits for the simulator to put
    // it back after the end block instead of finding the old value.
    simcard::StoreWord(Memory().base, InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
    const RunOutcome outcome = ProgramBuffer(SmallImage(static_cast<std::uint8_t>(run)));
    ASSERT_FALSE(outcome.unanswered);
    ASSERT_TRUE(AwaitWord(Memory(), InterfaceHeader::Magic, ImageMagic)) << "run " << run + 1;
    EXPECT_EQ(Word(Memory(), InterfaceHeader::CardState), expectedStates[run]) << "run " << run + 1;
    EXPECT_EQ(Word(Memory(), InterfaceHeader::FirmwareVersion), 0x04010000u | run << 8);
  }
  EXPECT_TRUE(Contains(Run({"status"}).output, "runs: 3 started, 3 ended")) << Run({"status"}).output;
}

TEST_F(SimulatorTest, MagicReturnsNoSoonerThanTheRestartTime) {
  Start({"--restart-ms", "300"});
  simcard::StoreWord(Memory().base, InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  ASSERT_EQ(ExchangeBlock(StartBlock()), 1);
  // The time is taken before the end block goes out, so the gap measured spans at least the 300 ms
  // the simulator waits before restoring the magic.
  const auto ended = Clock::now();
  const auto end = EndBlock();
  // 9 bytes: the 8-byte header and its one payload byte, written without reading an answer.
  WriteInterfaceBlock(-1, end.data(), 9);
  ASSERT_TRUE(AwaitWord(Memory(), InterfaceHeader::Magic, ImageMagic));
  EXPECT_GE(Clock::now() - ended, 300ms);
}

TEST_F(SimulatorTest, NeverRestartLeavesTheMagicAway) {
  Start({"--never-restart", "--restart-ms", "0"});
  ASSERT_EQ(ExchangeBlock(StartBlock()), 1);
  // The end block is still answered; only the restart never comes.
  EXPECT_EQ(ExchangeBlock(EndBlock()), 1);
  EXPECT_NE(Word(Memory(), InterfaceHeader::Magic), ImageMagic);
  const auto status = Run({"status"});
  EXPECT_TRUE(Contains(status.output, "magic: absent")) << status.output;
  EXPECT_TRUE(Contains(status.output, "halted")) << status.output;
}

TEST_F(SimulatorTest, RecordsEachRunWordTheHostWrites) {
  Start({});
  TheCard.MappingName = Name();
  ASSERT_EQ(ConnectInterface(), StatusOk);
  // The run word lies in area B, at the offset the connected library reports for that area.
  const std::uint32_t runWord = TheCard.AreaBOffset + InterfaceHeader::AreaBRunWord;
  for (int write = 1; write <= 2; ++write) {
    WriteInterfaceWord(runWord, 1);
    ASSERT_TRUE(
        AwaitWord(Memory(), simcard::RecordStart + simcard::Record::RunWordWrites, static_cast<std::uint32_t>(write)));
    EXPECT_EQ(ReadInterfaceWord(runWord), 0u) << "taken by the card";
  }
  DisconnectInterface();
  const auto status = Run({"status"});
  EXPECT_TRUE(Contains(status.output, "area B + 8 writes: 2, last: 0x1 0x1\n")) << status.output;
}

// The two routes by which a simulator publishes its card.
enum class Route { Named, Pci };
// The PCI route's devices are user-space driver sockets, which only Linux has.
#ifdef _WIN32
#define SKIP_WITHOUT(route) \
  if ((route) == Route::Pci) GTEST_SKIP() << "no PCI route on Windows"
#else
// Expands to nothing outside Windows, so both routes run there.
#define SKIP_WITHOUT(route)
#endif
std::vector<std::string> RouteArgs(Route route) {
  return route == Route::Pci ? std::vector<std::string>{"--pci"} : std::vector<std::string>{};
}

class SecondSimulator : public SimulatorTest, public ::testing::WithParamInterface<Route> {};

TEST_P(SecondSimulator, RefusesWhileTheFirstLives) {
  SKIP_WITHOUT(GetParam());
  // The PCI route puts its devices in QVR_DEVICE_DIR, so the folder must be set before the
  // simulator starts.
  if (GetParam() == Route::Pci) UseDeviceFolder();
  Start(RouteArgs(GetParam()));
  const auto second = Run(RouteArgs(GetParam()));
  // Exit code 3 with the pid of the running simulator in the message; the first one must go on
  // answering blocks afterwards.
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_TRUE(Contains(second.output, "another simulator (pid " + std::to_string(sims_.front().pid) + ")"))
      << second.output;
  EXPECT_EQ(ExchangeBlock(StartBlock()), 1) << "the first still serves";
}

std::string RouteName(Route route) { return route == Route::Pci ? "pci" : "named"; }

INSTANTIATE_TEST_SUITE_P(Routes, SecondSimulator, ::testing::Values(Route::Named, Route::Pci),
                         [](const auto& info) { return RouteName(info.param); });

struct StopCase {
  Route route;
  int signal;
};

class StoppedSimulator : public SimulatorTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedSimulator, LeavesNothingBehind) {
  SKIP_WITHOUT(GetParam().route);
  std::string folder;
  if (GetParam().route == Route::Pci) folder = UseDeviceFolder();
  Start(RouteArgs(GetParam().route));
  EXPECT_EQ(ExchangeBlock(StartBlock()), 1);
  // A stop by SIGTERM or SIGINT must end with code 0 and take away the mapping and, on the PCI
  // route, the sockets, leaving the device folder empty.
  EXPECT_EQ(Stop(GetParam().signal), 0);
#ifdef _WIN32
  // A Windows mapping lives while a process holds it, and the library in
  // this one does: the simulator has left it without magic and record.
  const auto status = Run({"status"});
  EXPECT_TRUE(Contains(status.output, "magic: absent")) << status.output;
  EXPECT_TRUE(Contains(status.output, "simulator: none")) << status.output;
#else
  EXPECT_FALSE(MappingExists(Name()));
  if (!folder.empty()) {
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
  // With nothing left, status finds no card and exits 1.
  EXPECT_EQ(Run({"status"}).exitCode, 1);
#endif
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedSimulator,
                         ::testing::Values(StopCase{Route::Named, SIGTERM}, StopCase{Route::Named, SIGINT},
                                           StopCase{Route::Pci, SIGTERM}, StopCase{Route::Pci, SIGINT}),
                         [](const auto& info) {
                           // Case names such as pci_sigint or named_sigterm.
                           return RouteName(info.param.route) + (info.param.signal == SIGINT ? "_sigint" : "_sigterm");
                         });

class KilledSimulator : public SimulatorTest, public ::testing::WithParamInterface<Route> {};

TEST_P(KilledSimulator, IsReplacedByTheNextOne) {
  SKIP_WITHOUT(GetParam());
  std::string folder;
  if (GetParam() == Route::Pci) folder = UseDeviceFolder();
  std::vector<std::string> args = RouteArgs(GetParam());
  args.insert(args.end(), {"--version", "1.1.1"});
  Start(args);
  // Stop sends KillSignal as the signal, and the code expected is 128 + 9 = 137.
  ASSERT_EQ(Stop(KillSignal), 128 + KillSignal);
  if (GetParam() == Route::Named) {
#ifndef _WIN32
    // (On Windows the mapping goes with the last handle to it.)
    ASSERT_TRUE(MappingExists(Name())) << "a killed simulator leaves its object";
#endif
  } else {
    // The killed simulator's QVZORVA-0 socket stays in the folder for the next start to meet.
    ASSERT_TRUE(std::filesystem::exists(folder + "/QVZORVA-0")) << "a killed simulator leaves its sockets";
  }

  // Only the version argument changes, from 1.1.1 to 2.2.2, which with the default status 4 reads
  // 0x04020202.
  args.back() = "2.2.2";
  Start(args);
  // Memory reopens here, since Stop reset the old view.
  EXPECT_EQ(Word(Memory(), InterfaceHeader::FirmwareVersion), 0x04020202u);
  // sims_ now holds only the second simulator, whose pid the record must carry, showing it took
  // over what the first left.
  EXPECT_EQ(Word(Memory(), simcard::RecordStart + simcard::Record::OwnerPid),
            static_cast<std::uint32_t>(sims_.front().pid));
  EXPECT_EQ(ExchangeBlock(StartBlock()), 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, KilledSimulator, ::testing::Values(Route::Named, Route::Pci),
                         [](const auto& info) { return RouteName(info.param); });

TEST_F(SimulatorTest, ReplacesAForeignObjectOfTheSameName) {
#ifdef _WIN32
  GTEST_SKIP() << "a named mapping that another program holds stays its own on Windows";
#else
  // An object of this name made by the test itself, only 16 bytes long, so the simulator meets a
  // foreign one in its place.
  const int fd = shm_open(("/" + Name()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 16), 0);
  close(fd);
  Start({});
  // The simulator must have replaced it with full-size card memory that holds the magic.
  EXPECT_EQ(Memory().size, simcard::MemorySize);
  EXPECT_EQ(Word(Memory(), InterfaceHeader::Magic), ImageMagic);
#endif
}

#ifndef _WIN32
// --group: the card's memory and, on the PCI route, its devices belong to
// the group, with mode 0660. Without it, on a machine without the group
// qvr, the memory stays the user's own.
struct GroupCase {
  const char* name;
  Route route;
  bool given;
};

class SimulatorGroup : public SimulatorTest, public ::testing::WithParamInterface<GroupCase> {};

// Root gives the card to any group: one that the machine does not have.
// Another user may give it only to a group of its own.
gid_t GroupToGive() {
  // A non-root user may give files only to a group it belongs to, so its own effective group is
  // used.
  if (geteuid() != 0) return getegid();
  // Root searches upward from 61000 for the first id the group database does not know, showing
  // that any id is taken.
  gid_t id = 61000;
  while (getgrgid(id) != nullptr) ++id;
  return id;
}

TEST_P(SimulatorGroup, OwnsTheCardsFiles) {
  const GroupCase& c = GetParam();
  // Without --group the simulator takes CardGroupName when the machine has it, which would break
  // the 0600 check, so such machines skip.
  if (!c.given && getgrnam(CardGroupName) != nullptr)
    GTEST_SKIP() << "this machine has the group " << CardGroupName << ", which the simulator takes by default";
  std::vector<std::string> args = RouteArgs(c.route);
  const gid_t group = GroupToGive();
  if (c.given) args.insert(args.end(), {"--group", std::to_string(group)});
  // The named route is checked through the mapping's file under /dev/shm; the PCI route checks the
  // two device sockets in the folder instead.
  std::vector<std::string> files = {"/dev/shm/" + Name()};
  if (c.route == Route::Pci) {
    const std::string folder = UseDeviceFolder();
    files = {folder + "/QVZORVA-0", folder + "/Pci9054-0"};
  }
  Start(args);
  for (const std::string& file : files) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
    if (c.given) {
      EXPECT_EQ(info.st_gid, group) << file;
      // Only permission bits are compared; the file type bits are masked off.
      EXPECT_EQ(info.st_mode & 07777, 0660u) << file;
    } else {
      EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }
  }
  EXPECT_EQ(ExchangeBlock(StartBlock()), 1) << "the card serves as ever";
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatorGroup,
                         ::testing::Values(GroupCase{"NamedMappingForTheGroup", Route::Named, true},
                                           GroupCase{"PciDevicesForTheGroup", Route::Pci, true},
                                           GroupCase{"NamedMappingWithoutAGroup", Route::Named, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedGroup {
  const char* name;
  std::string group;
  bool onlyForAUser;  // root may give files to any group
  const char* said;
};

class SimulatorGroupRefused : public SimulatorTest, public ::testing::WithParamInterface<RefusedGroup> {};

// A group that is not there, or that this user may not give files to,
// stops the start and leaves nothing behind.
TEST_P(SimulatorGroupRefused, StopsTheStart) {
  // Root may give files to group 0, so this case cannot fail for root.
  if (GetParam().onlyForAUser && geteuid() == 0) GTEST_SKIP() << "root may give files to any group";
  const auto run = Run({"--group", GetParam().group});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, GetParam().said)) << run.output;
  EXPECT_FALSE(Contains(run.output, simcard::ReadyLine));
  EXPECT_FALSE(MappingExists(Name()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorGroupRefused,
    ::testing::Values(RefusedGroup{"NoSuchGroup", "qvr-test-no-such-group", false, "no group qvr-test-no-such-group"},
                      RefusedGroup{"NotTheUsersGroup", "0", true,
                                   "cannot give the card memory to the group 0: Operation not permitted"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(SimulatorTest, StatusWithoutACard) {
  // Points QVR_DEVICE_DIR at a fresh empty folder before asking for status with no simulator
  // started.
  UseDeviceFolder();
  const auto status = Run({"status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_TRUE(Contains(status.output, "no card memory")) << status.output;
}

// Every option of the program's table, as the table has it.
TEST_F(SimulatorTest, HelpNamesEveryOption) {
  const auto help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // OptionsLeftOut lists the table's options that the help text leaves out; the list must be
  // empty.
  EXPECT_EQ(OptionsLeftOut(help.output, simcard::OptionRows()), std::vector<std::string>{}) << help.output;
  for (const char* text : {"qvr-card-sim status", "FirmwareVersion 0xFFFFFFFF and CardState 0"})
    EXPECT_TRUE(Contains(help.output, text)) << text;
  // An option that needs a value and gets none is a usage error with exit code 2.
  const auto wrong = Run({"--restart-ms"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(Contains(wrong.output, "--restart-ms needs a value")) << wrong.output;
}

struct MistypedLine {
  std::vector<std::string> args;
  const char* said;  // the lines after the program's name
};

class SimulatorMistyped : public SimulatorTest, public ::testing::WithParamInterface<MistypedLine> {};

// A mistyped option or command: the usage error, the name it was likely
// meant to be on a line of its own when one is near, and where to read on.
TEST_P(SimulatorMistyped, NamesTheLikelyOne) {
  const auto run = Run(GetParam().args);
  EXPECT_EQ(run.exitCode, 2);
  // The whole output is compared, so each case's text must end right where the closing Try line
  // begins.
  EXPECT_EQ(run.output, std::string("qvr-card-sim: ") + GetParam().said + "Try 'qvr-card-sim --help'.\n");
}

// The near misses expect a suggestion line; --frobnicate, far from any name, and -x after valid
// options expect none.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimulatorMistyped,
    ::testing::Values(MistypedLine{{"stauts"}, "unknown option stauts\ndid you mean \"status\"?\n"},
                      MistypedLine{{"--flsh", "x.q37"}, "unknown option --flsh\ndid you mean \"--flash\"?\n"},
                      MistypedLine{{"--no-magik"}, "unknown option --no-magik\ndid you mean \"--no-magic\"?\n"},
                      MistypedLine{{"--frobnicate"}, "unknown option --frobnicate\n"},
                      MistypedLine{{"--card-state", "1", "-x"}, "unknown option -x\n"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace qvr::test
