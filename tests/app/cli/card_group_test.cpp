// The card's users: qvr-card and the loader's log-on check run as a user
// who is not root, with the card's group or without.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/app/cli/card_command.h"

namespace qvr::card_test {
namespace {

#ifndef _WIN32
// Linux only: the dynamic linker's log.
// No GUI library, even with a display named and a worker's failure box to
// show.
TEST_P(RunOnRoute, LoadsNoGuiLibrary) {
  StartCard(GetParam(), {"--refuse-block", "0x9000"});
  CliOptions watched;
  watched.environment = {"DISPLAY=:0", "LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + (folder_ / "ld").string()};
  const CliResult run = Card({"program", "{new}"}, watched);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Programming Error: Programming failed @ block 9000\n"), std::string::npos) << run.err;
  std::string log;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().filename().string().rfind("ld.", 0) == 0) log += ReadText(entry.path());
  ASSERT_NE(log.find("libqvr"), std::string::npos) << "no loader log";
  EXPECT_EQ(log.find("libQt6"), std::string::npos);
  EXPECT_EQ(log.find("libqvr_gui"), std::string::npos);
}
#endif

#ifndef _WIN32
// Linux only: users, groups and setpriv.
// The card's users. The simulator gives its card to a group (a number that
// no group of the machine has), and the loader's log-on check and qvr-card
// run as a user who is not root (numeric ids through setpriv: no user or
// group is made), with that group or without: with it the card is
// programmed; without it the reason is named, on standard error and in
// --json, and the card is not touched.
enum class Program { Loader, Card };
enum class InGroup { Yes, No };

class CardGroup : public CardCommandTest, public ::testing::WithParamInterface<std::tuple<Route, Program, InGroup>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs programs as another user: needs root";
    CardCommandTest::SetUp();
    user_ = FreeId(61000);
    group_ = FreeId(user_ + 1);
    // What the user reads and writes: the images, its history and runtime folder.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char* own : {"state", "run"}) {
      fs::create_directories(folder_ / own);
      ASSERT_EQ(chown((folder_ / own).c_str(), user_, user_), 0);
    }
    fs::permissions(folder_ / "run", fs::perms::owner_all);
  }

  // A number that is neither a user's nor a group's on this machine.
  static unsigned FreeId(unsigned from) {
    while (getpwuid(from) != nullptr || getgrgid(from) != nullptr) ++from;
    return from;
  }

  CliResult AsUser(bool member, const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> line = {"--reuid=" + std::to_string(user_), "--regid=" + std::to_string(user_),
                                     member ? "--groups=" + std::to_string(group_) : "--clear-groups", "--", program};
    const auto files = WithFiles(args);
    line.insert(line.end(), files.begin(), files.end());
    CliOptions options;
    options.environment = {"HOME=" + (folder_ / "state").string(), "XDG_STATE_HOME=" + (folder_ / "state").string(),
                           "XDG_CONFIG_HOME=" + (folder_ / "state").string(),
                           "XDG_RUNTIME_DIR=" + (folder_ / "run").string()};
    return RunCli("/usr/bin/setpriv", line, options);
  }

  unsigned user_ = 0, group_ = 0;
};

TEST_P(CardGroup, MembersReachTheCardAndOthersAreToldWhy) {
  const auto& [route, program, member] = GetParam();
  StartCard(route, {"--group", std::to_string(group_)});
  if (testing::Test::HasFatalFailure()) return;
  const std::string memory = route == Route::Pci ? (folder_ / "devices" / "QVZORVA-0").string()
                                                 : "/dev/shm/" + std::string(std::getenv("QVR_MAPPING_NAME"));
  struct stat info {};
  ASSERT_EQ(stat(memory.c_str(), &info), 0) << memory;
  EXPECT_EQ(info.st_gid, group_);
  EXPECT_EQ(info.st_mode & 07777, 0660u);

  const std::string shown = route == Route::Pci ? memory : std::string(std::getenv("QVR_MAPPING_NAME"));
  const std::string reason = "cannot open the card's interface memory \"" + shown +
                             "\": Permission denied; is this user in the group " + std::to_string(group_) + "?";
  if (program == Program::Loader) {
    const CliResult run = AsUser(member == InGroup::Yes, File("loader"), {"StartupCheck"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (member == InGroup::Yes) {
      EXPECT_NE(run.err.find("Card Programmed\n"), std::string::npos) << run.err;
    } else {
      // The design's box stays, the reason comes before it.
      EXPECT_EQ(run.err, "qvrload: " + reason + "\nno PCI Card: No PCI Card present\n");
    }
  } else if (member == InGroup::Yes) {
    const CliResult run = AsUser(true, QVR_CARD_PATH, {"check", "{new}"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  } else {
    const CliResult run = AsUser(false, QVR_CARD_PATH, {"check", "{new}"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "qvr-card: No PCI Card present: " + reason + "\n");
    const CliResult status = AsUser(false, QVR_CARD_PATH, {"status"});
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_EQ(status.out, "card: none (No PCI Card present)\n");
    EXPECT_EQ(status.err, "qvr-card: " + reason + "\n");
    const CliResult json = AsUser(false, QVR_CARD_PATH, {"--json", "status"});
    EXPECT_EQ(json.exitCode, 3);
    const Json object = JsonOf(json.out);
    ExpectKeysDocumented(object);
    EXPECT_EQ(Str(object, "reason"), reason);
    EXPECT_EQ(json.err, "");
  }
  if (member == InGroup::Yes) {
    ExpectFlashHolds(image_);
  } else {
    EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CardGroup,
                         ::testing::Combine(::testing::Values(Route::NamedMapping, Route::Pci),
                                            ::testing::Values(Program::Loader, Program::Card),
                                            ::testing::Values(InGroup::Yes, InGroup::No)),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param) == Program::Loader ? "Loader" : "Card") +
                                  (std::get<2>(info.param) == InGroup::Yes ? "Member" : "Outsider") +
                                  RouteName(std::get<0>(info.param));
                         });
#endif

}  // namespace
}  // namespace qvr::card_test
