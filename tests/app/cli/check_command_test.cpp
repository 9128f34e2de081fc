// qvr-card check end to end, and --dry-run with program and check; the
// log-on check after a kill, unattended, and with a trailer pointing anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/cli/card_command.h"

namespace qvr::card_test {
namespace {

const CommandCase CheckCases[] = {
    {.name = "CheckUpToDate",
     .before = Before::Card,
     .cardOptions = {"--version", "2.1.0"},
     .args = {"check", "{new}"},
     .exitCode = 0,
     .silent = true,
     .flash = Flash::Untouched},
    {.name = "CheckUpToDateJson",
     .before = Before::Card,
     .cardOptions = {"--version", "2.1.0"},
     .args = {"check", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"command", "\"check\""},
                {"outcome", "\"up_to_date\""},
                {"firmware_before", Newer},
                {"firmware_after", Newer}},
     .flash = Flash::Untouched},
    {.name = "CheckUpToDateStateNotOne",
     .before = Before::Card,
     .cardOptions = {"--version", "2.1.0", "--card-state", "0"},
     .args = {"check", "{new}"},
     .exitCode = 0,
     .out = {"Card Programmed"},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "CheckOlder",
     .before = Before::Card,
     .args = {"check", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"command", "\"check\""}, {"outcome", "\"programmed\""}, {"firmware_after", Newer}},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "CheckWithTheLoader",
     .before = Before::Card,
     .args = {"check", "{loader}"},
     .exitCode = 0,
     .out = {"Card Programmed: the card runs Full Release 2.1.0\n"},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "CheckInvalidImageEvenWithACard",
     .before = Before::Card,
     .args = {"check", "{invalid}"},
     .exitCode = 2,
     .err = {"Checksum error"},
     .flash = Flash::Untouched},
    {.name = "CheckAfterAKilledRun",
     .before = Before::KilledRun,
     .args = {"check", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"programmed\""}},
     .flash = Flash::Image,
     .history = {"programmed", "interrupted"}},
    // --dry-run: everything up to the run, then what would happen.
    {.name = "DryRunProgram",
     .before = Before::Card,
     .args = {"--dry-run", "program", "{new}"},
     .exitCode = 0,
     .out = {"Would program the card: Full Release 1.0.0 -> Full Release 2.1.0\n"},
     .flash = Flash::NoRunStarted},
    {.name = "DryRunProgramJson",
     .before = Before::Card,
     .args = {"--dry-run", "program", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"command", "\"program\""},
                {"dry_run", "true"},
                {"outcome", "\"would_program\""},
                {"text", "\"Would program the card: Full Release 1.0.0 -> Full Release 2.1.0\""},
                {"image", Newer},
                {"firmware_before", Older},
                {"firmware_after", "null"},
                {"blocks", "null"}},
     .flash = Flash::NoRunStarted},
    {.name = "DryRunProgramUpToDateCard",
     .before = Before::Card,
     .cardOptions = {"--version", "2.1.0"},
     .args = {"--dry-run", "program", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"would_program\""}, {"firmware_before", Newer}},
     .flash = Flash::NoRunStarted},
    {.name = "DryRunCheckUpToDate",
     .before = Before::Card,
     .cardOptions = {"--version", "2.1.0"},
     .args = {"-n", "check", "{new}"},
     .exitCode = 0,
     .out = {"The card runs Full Release 2.1.0\n"},
     .flash = Flash::NoRunStarted},
    {.name = "DryRunCheckOlderJson",
     .before = Before::Card,
     .args = {"--dry-run", "check", "{loader}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"command", "\"check\""},
                {"dry_run", "true"},
                {"source", "\"carried image\""},
                {"outcome", "\"would_program\""}},
     .flash = Flash::NoRunStarted},
    {.name = "DryRunCheckStateNotOne",
     .before = Before::Card,
     .cardOptions = {"--version", "2.1.0", "--card-state", "0"},
     .args = {"--dry-run", "check", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"would_program\""}},
     .flash = Flash::NoRunStarted},
    // A killed run's card would be programmed again; its record stays pending
    // until a real run.
    {.name = "DryRunCheckAfterAKilledRun",
     .before = Before::KilledRun,
     .args = {"--dry-run", "check", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"would_program\""}},
     .flash = Flash::NotChecked},
    // Also when the card already runs the image: a dry run writes nothing.
    {.name = "DryRunCheckUpToDateAfterAKill",
     .before = Before::KilledWhileRestarting,
     .args = {"--dry-run", "check", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"up_to_date\""}, {"dry_run", "true"}},
     .flash = Flash::Image},
    {.name = "DryRunInvalidImage",
     .before = Before::Card,
     .args = {"--dry-run", "program", "{invalid}"},
     .json = true,
     .exitCode = 2,
     .fields = {{"outcome", "\"invalid_image\""}, {"dry_run", "true"}},
     .flash = Flash::NoRunStarted},
    {.name = "DryRunForcedInvalidImage",
     .before = Before::Card,
     .args = {"--dry-run", "--force", "program", "{invalid}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"would_program\""}, {"valid", "false"}, {"forced", "true"}},
     .flash = Flash::NoRunStarted},
    {.name = "DryRunNoCard",
     .before = Before::NoCard,
     .args = {"--dry-run", "check", "{new}"},
     .exitCode = 3,
     .err = {"No PCI Card present"},
     .flash = Flash::Untouched},
    {.name = "DryRunWhileAnotherRunHoldsTheCard",
     .before = Before::RunUnderWay,
     .args = {"--dry-run", "program", "{new}"},
     .json = true,
     .exitCode = 4,
     .fields = {{"outcome", "\"card_busy\""}},
     .flash = Flash::Image},
};

INSTANTIATE_TEST_SUITE_P(Check, CardCommand, CommandCasesOnEveryRoute(CheckCases), CommandCaseName);

#ifndef _WIN32
// Linux only: a signal at a chosen moment.
// A loader killed while the card restarts leaves its run's pending record,
// and the card comes back running the image by itself. The next log-on
// check, by either program, ends silently and files that record all the
// same.
struct SilentCheckCase {
  const char* name;
  bool loader;  // qvrload StartupCheck; otherwise qvr-card --quiet check
};

class SilentCheckAfterAKill : public CardCommandTest, public ::testing::WithParamInterface<SilentCheckCase> {};

TEST_P(SilentCheckAfterAKill, FilesTheKilledRun) {
  StartCard(Route::NamedMapping, {"--restart-ms", "1000"});
  CliOptions killed;
  killed.sends = {{"Card Resetting", SIGKILL}};
  const CliResult run = Card({"program", "{new}"}, killed);
  ASSERT_EQ(run.exitCode, 128 + SIGKILL) << run.err;
  for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const CliResult check =
      GetParam().loader ? RunCli(File("loader"), {"StartupCheck"}) : Card({"--quiet", "check", "{new}"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  // The loader's validation writes its diagnostic lines to standard output.
  if (!GetParam().loader) {
    EXPECT_EQ(check.out, "");
  }
  EXPECT_EQ(check.err, "");
  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Str(records[0], "outcome"), "interrupted");
  EXPECT_EQ(Str(records[0], "program"), "qvr-card");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SilentCheckAfterAKill,
                         ::testing::Values(SilentCheckCase{"QvrCardCheck", false},
                                           SilentCheckCase{"LoaderStartupCheck", true}),
                         [](const auto& info) { return info.param.name; });
#endif

#ifndef _WIN32
// Linux only: a display named that cannot be reached.
// A log-on check that nobody attends (no display, as the boot unit starts
// it, or one that cannot be reached) on a card that differs, from a copy
// whose carried image fails validation and whose record is the kernel's, so
// that the start-up does not validate it: the Program button's question
// takes its safe answer, Cancel, and the program ends at once, the card
// untouched and free, the refusal on standard error and in the history.
struct UnattendedCase {
  const char* name;
  bool unreachableDisplay;
};

class UnattendedQuestion : public CardCommandTest, public ::testing::WithParamInterface<UnattendedCase> {};

TEST_P(UnattendedQuestion, TakesCancelAndEnds) {
  StartCard(Route::NamedMapping, {});
  tool::ImageSpec spec = NewerImage();
  spec.kernel = true;
  auto image = tool::MakeImage(spec);
  ASSERT_FALSE(image.empty());
  image[0x9000] ^= 0x5A;  // the application's checksum fails
  const std::string loader = (folder_ / "kernel-record-loader").string();
  ASSERT_EQ(tool::PackImage(QVR_LOADER_PATH, image, KernelRecordOffset, loader), std::nullopt);

  CliOptions options;
  options.limit = std::chrono::seconds(60);  // a guard against a loader that waits for ever
  if (GetParam().unreachableDisplay) {
    int number = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    options.environment = {"DISPLAY=:" + std::to_string(number)};
  }
  const CliResult run = RunCli(loader, {"StartupCheck"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("Image Error: Application Checksum error"), std::string::npos) << run.err;

  EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
  const std::string card = card_->Status();
  EXPECT_NE(card.find("runs: 0 started, 0 ended;"), std::string::npos) << card;
  EXPECT_EQ(Bool(JsonOf(Card({"--json", "status"}).out), "locked_elsewhere", true), false);
  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Str(records[0], "outcome"), "invalid_image");
  EXPECT_EQ(Str(records[0], "program"), "qvrload");
  EXPECT_EQ(Str(records[0], "text").rfind("Application Checksum error", 0), 0u) << Str(records[0], "text");
  EXPECT_EQ(JsonText(Member(records[0], "firmware_after")), Older);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UnattendedQuestion,
                         ::testing::Values(UnattendedCase{"NoDisplay", false},
                                           UnattendedCase{"UnreachableDisplay", true}),
                         [](const auto& info) { return info.param.name; });
#endif

#ifndef _WIN32
// Linux only: without a display the loader's boxes are lines on standard
// error; Windows always has a desktop to show them on.
// A copy whose trailer's record offset points at no record is refused as
// an invalid image by the loader's log-on check, qvr-card and qvr-image
// alike, and the card is not touched; one at the kernel's record is that
// record, and the loader programs the card by it.
struct RecordOffsetCase {
  const char* name;
  std::uint32_t offset;
  bool recordThere;
};

class RecordOffset : public CardCommandTest, public ::testing::WithParamInterface<RecordOffsetCase> {};

TEST_P(RecordOffset, PointsAtARecordOrIsRefused) {
  const RecordOffsetCase& c = GetParam();
  StartCard(Route::NamedMapping, {});
  tool::ImageSpec spec = NewerImage();
  spec.kernel = true;
  const auto image = tool::MakeImage(spec);
  ASSERT_FALSE(image.empty());
  const std::string copy = (folder_ / "offset-loader").string();
  ASSERT_EQ(tool::PackImage(QVR_LOADER_PATH, image, c.offset, copy), std::nullopt);
  char refusal[80];
  std::snprintf(refusal, sizeof refusal, "No image record at the record offset 0x%X", c.offset);

  CliOptions guarded;
  guarded.limit = std::chrono::seconds(60);  // a guard against a hang
  const CliResult info = RunCli(QVR_IMAGE_PATH, {"info", copy}, guarded);
  const CliResult check = Card({"--json", "check", copy}, guarded);
  const CliResult loader = RunCli(copy, {"StartupCheck"}, guarded);
  if (c.recordThere) {
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("\nvalid\n"), std::string::npos) << info.out;
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(Str(JsonOf(check.out), "outcome"), "programmed");
    EXPECT_EQ(loader.exitCode, 0) << loader.err;
    ExpectFlashHolds(image);
  } else {
    EXPECT_EQ(info.exitCode, 1) << info.out << info.err;
    EXPECT_NE(info.out.find(refusal), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("valid\n"), std::string::npos) << info.out;
    EXPECT_EQ(check.exitCode, 2) << check.out << check.err;
    const Json object = JsonOf(check.out);
    EXPECT_EQ(Str(object, "outcome"), "invalid_image");
    EXPECT_EQ(Bool(object, "valid", true), false);
    EXPECT_EQ(loader.exitCode, 1) << loader.err;
    EXPECT_EQ(loader.err, std::string("Image Error: ") + refusal + "\n");
    EXPECT_FALSE(fs::exists(FlashPath())) << "the card was programmed";
    EXPECT_NE(card_->Status().find("runs: 0 started, 0 ended;"), std::string::npos) << card_->Status();
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RecordOffset,
                         ::testing::Values(RecordOffsetCase{"NoRecordThere", 0x6800, false},
                                           RecordOffsetCase{"OffsetZero", 0x0, false},
                                           RecordOffsetCase{"NotOnAWordBoundary", 0x1002, false},
                                           RecordOffsetCase{"KernelRecord", KernelRecordOffset, true}),
                         [](const auto& info) { return info.param.name; });
#endif

}  // namespace
}  // namespace qvr::card_test
