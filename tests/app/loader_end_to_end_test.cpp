// Programming runs end to end: the simulated card in its own process, reached
// by the named mapping or by the PCI route, and the real loader (a packed
// copy run as the log-on check runs it) against it: every run must end by
// itself, and report success only when the card then runs the image.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/firmware_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/simulated_card.h"
#include "tests/support/temp_dir.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;
using test::NewerImage;
using test::ReadFile;
using test::ReadText;

enum class Route { NamedMapping, Pci };

std::string RouteName(Route route) { return route == Route::Pci ? "Pci" : "NamedMapping"; }

// The 256 KB the card's flash should hold after the image was sent whole.
std::vector<std::uint8_t> FlashOf(std::vector<std::uint8_t> image) {
  image.resize(ImageSize, 0xFF);
  return image;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A simulator of the test's own: its mapping name and device folder are
// unique, so tests can run side by side and never meet the machine's card.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { card_.emplace(folder_, "qvr-programming-e2e"); }
  void TearDown() override { card_.reset(); }

  // The card runs Full Release 1.0.0 unless `options` (which come last and
  // win) say otherwise.
  void StartCard(Route route, const std::vector<std::string>& caseOptions) {
    card_->Start(caseOptions, route == Route::Pci);
  }

  // `qvr-card-sim status` of this test's card.
  std::string CardStatus() const { return card_->Status(); }

  fs::path FlashPath() const { return card_->FlashPath(); }

  test::TempDir temp_{"qvr-programming-e2e"};
  const fs::path folder_ = temp_.Path();
  std::optional<test::SimulatedCard> card_;
};

// The real loader, packed with the newer image, run with StartupCheck as the
// log-on check runs it, without a display (its texts come on standard error).

// Short limits, so that a card that fails ends a run quickly.
constexpr const char* TestAnswerLimitMs = "1000";
constexpr const char* TestRestartLimitMs = "2000";

class LoaderTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    setenv("XDG_CONFIG_HOME", (folder_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder_ / "machine").c_str(), 1);
    setenv("QVR_ANSWER_LIMIT_MS", TestAnswerLimitMs, 1);
    setenv("QVR_RESTART_LIMIT_MS", TestRestartLimitMs, 1);
    if (const char* history = getenv("QVR_HISTORY_FILE")) savedHistory_ = history;
    setenv("QVR_HISTORY_FILE", History().c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    image_ = tool::MakeImage(NewerImage());
    ASSERT_FALSE(image_.empty());
    ASSERT_EQ(tool::PackImage(QVR_LOADER_PATH, image_, ApplicationRecordOffset, Loader()), std::nullopt);
  }
  void TearDown() override {
    if (savedHistory_)
      setenv("QVR_HISTORY_FILE", savedHistory_->c_str(), 1);
    else
      unsetenv("QVR_HISTORY_FILE");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "QVR_ANSWER_LIMIT_MS", "QVR_RESTART_LIMIT_MS"})
      unsetenv(name);
    CardTest::TearDown();
  }

  std::string Loader() const { return (folder_ / "qvrload").string(); }
  std::string History() const { return (folder_ / "history.jsonl").string(); }
  test::ProgramRun Check(std::chrono::milliseconds limit = std::chrono::seconds(90)) const {
    return test::RunProgram(Loader(), {"StartupCheck"}, {.limit = limit});
  }

  // The flash equals the image below `upTo` and is erased from there on.
  void ExpectFlashHoldsImageUpTo(std::uint32_t upTo) const {
    const auto flash = ReadFile(FlashPath());
    const auto expected = FlashOf(image_);
    ASSERT_EQ(flash.size(), expected.size()) << "no flash written";
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + upTo, expected.begin()))
        << "flash differs from the image below 0x" << std::hex << upTo;
    EXPECT_TRUE(std::all_of(flash.begin() + upTo, flash.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "flash written from 0x" << std::hex << upTo;
  }

  void ExpectStatus(const std::vector<std::string>& lines) const {
    const std::string status = CardStatus();
    for (const auto& line : lines) EXPECT_NE(status.find(line), std::string::npos) << line << "\n" << status;
  }

  // The log-on check after a run: silent on a card brought up to date,
  // programming (or trying to) on any other.
  void ExpectNextCheck(bool silent) const {
    const auto next = Check();
    if (silent) {
      EXPECT_EQ(next.exitCode, 0) << next.output;
      EXPECT_EQ(next.output.find("Programming"), std::string::npos) << next.output;
    } else {
      EXPECT_NE(next.output.find("Programming\n"), std::string::npos) << next.output;
    }
  }

  std::vector<std::uint8_t> image_;
  std::optional<std::string> savedHistory_;
};

enum class Flash { Image, ImageUpTo, Differs, NotChecked };
enum class Before { Nothing, NonStringFileSetting, ForeignAutostartEntry };
enum class During { Nothing, StopCardPastAnswerLimit };

struct LoaderCase {
  const char* name;
  std::vector<std::string> cardOptions = {};
  Before before;
  During during;
  int exitCode;
  std::vector<std::string> texts = {};   // each shown, on standard error
  std::vector<std::string> absent = {};  // none shown
  Flash flash;
  std::uint32_t flashUpTo = 0;           // for ImageUpTo
  std::vector<std::string> status = {};  // lines of the card's status afterwards
  bool nextCheckSilent = false;
  const char* outcome;  // the run's word in the history
};

class LoaderRun : public LoaderTest, public ::testing::WithParamInterface<std::tuple<LoaderCase, Route>> {};

TEST_P(LoaderRun, EndsTruthfullyAndByItself) {
  const auto& [c, route] = GetParam();
  StartCard(route, c.cardOptions);
  if (c.before == Before::NonStringFileSetting) {
    fs::create_directories(folder_ / "home" / "Marrowfield");
    std::ofstream(folder_ / "home" / "Marrowfield" / "Tallyburn.conf") << "[General]\nFile=one, two\n";
  }
  if (c.before == Before::ForeignAutostartEntry) {
    fs::create_directories(folder_ / "machine" / "autostart");
    std::ofstream(folder_ / "machine" / "autostart" / "QVR Load Check.desktop")
        << "[Desktop Entry]\nType=Application\nName=Something else\nExec=/usr/bin/true\n";
  }

  test::ProgramRun run;
  if (c.during == During::StopCardPastAnswerLimit) {
    std::thread loader([&] { run = Check(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(card_->Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    kill(card_->Pid(), SIGCONT);
    loader.join();
  } else {
    run = Check();
  }

  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  for (const auto& text : c.texts) EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  for (const auto& text : c.absent) EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  switch (c.flash) {
    case Flash::Image:
      ExpectFlashHoldsImageUpTo(ImageSize);
      break;
    case Flash::ImageUpTo:
      ExpectFlashHoldsImageUpTo(c.flashUpTo);
      break;
    case Flash::Differs: {
      const auto flash = ReadFile(FlashPath());
      EXPECT_EQ(flash.size(), std::size_t{ImageSize});
      EXPECT_NE(flash, FlashOf(image_));
      break;
    }
    case Flash::NotChecked:
      break;
  }
  ExpectStatus(c.status);
  const std::string history = ReadText(History());
  EXPECT_NE(history.find(std::string("\"outcome\":\"") + c.outcome + "\""), std::string::npos) << history;
  ExpectNextCheck(c.nextCheckSilent);
}

// After a run that was cut short, or whose flash fails the firmware's own
// check, the card comes back with CardState 0 and no firmware version.
const char* const CardWithoutFirmware = "card state: 0x00000000";

// Blocks go out in order: 0x0000, 0x1000 ... 0x7000 (the cleared pages),
// then 0x8000 onwards; 0x9000 follows 0x8F80.
const LoaderCase LoaderCases[] = {
    {.name = "Programs",
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 0,
     .texts = {"Programming\n", "Card Programmed\n"},
     .absent = {"Re-programming", "Failed"},
     .flash = Flash::Image,
     .status = {"firmware: Full Release 2.1.0", "card state: 0x00000001", "runs: 1 started, 1 ended",
                "refused blocks: 0", "area B + 8 writes: 2, last: 0x1 0x1"},
     .nextCheckSilent = true,
     .outcome = "programmed"},
    {.name = "ReprogramsTwice",
     .cardOptions = {"--reprogram", "2"},
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 0,
     .texts = {"Programming\n", "Re-programming\n", "Card Programmed\n"},
     .absent = {"Failed"},
     .flash = Flash::Image,
     .status = {"firmware: Full Release 2.1.0", "runs: 3 started, 3 ended",
                "area B + 8 writes: 4, last: 0x1 0x1 0x1 0x1"},
     .nextCheckSilent = true,
     .outcome = "programmed"},
    {.name = "RefusedBlock",
     .cardOptions = {"--refuse-block", "0x9000"},
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 1,
     .texts = {"Programming Error: Programming failed @ block 9000\n", "Programming Failed\n"},
     .absent = {"Card Programmed"},
     .flash = Flash::ImageUpTo,
     .flashUpTo = 0x9000,
     .status = {CardWithoutFirmware, "runs: 1 started, 1 ended", "refused blocks: 1"},
     .outcome = "block_refused"},
    {.name = "AnswerLimit",
     .cardOptions = {"--stop-answering-after", "4"},
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 1,
     .texts = {"Programming Error: No answer from card @ block 4000\n", "Programming Failed\n"},
     .absent = {"Card Programmed"},
     .flash = Flash::NotChecked,
     .status = {"runs: 1 started, 0 ended"},
     .outcome = "no_answer"},
    {.name = "CardStoppedPastAnswerLimit",
     .cardOptions = {"--reply-delay-us", "5000"},
     .before = Before::Nothing,
     .during = During::StopCardPastAnswerLimit,
     .exitCode = 1,
     .texts = {"Programming Error: No answer from card @ block ", "Programming Failed\n"},
     .absent = {"Card Programmed"},
     .flash = Flash::NotChecked,
     .status = {CardWithoutFirmware},
     .outcome = "no_answer"},
    {.name = "NeverRestarts",
     .cardOptions = {"--never-restart"},
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 1,
     .texts = {"Card Resetting\n", "Card did not restart\n"},
     .absent = {"Card Programmed"},
     .flash = Flash::Image,
     .status = {"runs: 1 started, 1 ended"},
     .outcome = "no_restart"},
    {.name = "CorruptedBlock",
     .cardOptions = {"--corrupt-block", "0x9000"},
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 1,
     .texts = {"Programming Failed\n"},
     .absent = {"Card Programmed"},
     .flash = Flash::Differs,
     .status = {CardWithoutFirmware, "runs: 1 started, 1 ended"},
     .outcome = "wrong_firmware"},
    {.name = "NonStringFileSetting",
     .before = Before::NonStringFileSetting,
     .during = During::Nothing,
     .exitCode = 0,
     .texts = {"not a string", "Card Programmed\n"},
     .absent = {"Failed"},
     .flash = Flash::Image,
     .status = {"firmware: Full Release 2.1.0"},
     .nextCheckSilent = true,
     .outcome = "programmed"},
    {.name = "ForeignAutostartEntry",
     .before = Before::ForeignAutostartEntry,
     .during = During::Nothing,
     .exitCode = 0,
     .texts = {"not a string", "Card Programmed\n"},
     .absent = {"Failed"},
     .flash = Flash::Image,
     .status = {"firmware: Full Release 2.1.0"},
     .nextCheckSilent = true,
     .outcome = "programmed"},
    // The card runs the image's version but does not call itself up to date.
    {.name = "CardBackInAnotherState",
     .cardOptions = {"--card-state-after-run", "3"},
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 1,
     .texts = {"Programming Failed\n"},
     .absent = {"Card Programmed"},
     .flash = Flash::Image,
     .status = {"firmware: Full Release 2.1.0", "card state: 0x00000003"},
     .outcome = "wrong_firmware"},
    // Back after more than the answer limit, within the restart limit.
    {.name = "SlowRestart",
     .cardOptions = {"--restart-ms", "1500"},
     .before = Before::Nothing,
     .during = During::Nothing,
     .exitCode = 0,
     .texts = {"Card Resetting\n", "Card Programmed\n"},
     .absent = {"Failed", "did not restart"},
     .flash = Flash::Image,
     .status = {"firmware: Full Release 2.1.0", "card state: 0x00000001"},
     .nextCheckSilent = true,
     .outcome = "programmed"},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, LoaderRun,
                         ::testing::Combine(::testing::ValuesIn(LoaderCases),
                                            ::testing::Values(Route::NamedMapping, Route::Pci)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + RouteName(std::get<1>(info.param));
                         });

class LoaderPair : public LoaderTest, public ::testing::WithParamInterface<Route> {};

// Two log-on checks at once: one programs, the other waits for it and then
// finds the card up to date.
TEST_P(LoaderPair, TwoLoadersStartedTogether) {
  StartCard(GetParam(), {"--reply-delay-us", "200"});
  test::ProgramRun first, second;
  std::thread a([&] { first = Check(); });
  std::thread b([&] { second = Check(); });
  a.join();
  b.join();
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(Occurrences(first.output + second.output, "Card Programmed\n"), 1u) << first.output << second.output;
  EXPECT_EQ(Occurrences(first.output + second.output, "Programming\n"), 1u) << first.output << second.output;
  ExpectFlashHoldsImageUpTo(ImageSize);
  ExpectStatus({"firmware: Full Release 2.1.0", "runs: 1 started, 1 ended"});
}

// A loader killed in the middle of a run leaves the run marker in the card;
// the next one recovers the card.
TEST_P(LoaderPair, LoaderKilledMidRunThenStartedAgain) {
  StartCard(GetParam(), {"--reply-delay-us", "5000"});
  const auto killed = Check(std::chrono::milliseconds(700));
  EXPECT_NE(killed.exitCode, 0) << killed.output;
  ExpectStatus({"firmware: Full Release 1.0.0", "runs: 1 started, 0 ended"});

  const auto again = Check();
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("Card Programmed\n"), std::string::npos) << again.output;
  ExpectFlashHoldsImageUpTo(ImageSize);
  ExpectStatus({"firmware: Full Release 2.1.0", "card state: 0x00000001"});
  ExpectNextCheck(true);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, LoaderPair, ::testing::Values(Route::NamedMapping, Route::Pci),
                         [](const auto& info) { return RouteName(info.param); });

// The default answer limit, unshortened: a card that takes 9 s to answer its
// start command is still programmed.
TEST_F(LoaderTest, DefaultAnswerLimitWaitsForASlowStart) {
  unsetenv("QVR_ANSWER_LIMIT_MS");
  StartCard(Route::NamedMapping, {"--start-reply-delay-ms", "9000"});
  const auto run = Check();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Card Programmed\n"), std::string::npos) << run.output;
  ExpectFlashHoldsImageUpTo(ImageSize);
}

}  // namespace
}  // namespace qvr
