// qvr-card program end to end: the card programmed, refused or failed, with
// --force, and stopped by a signal, and the loader's log-on check stopped alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/cli/card_command.h"

namespace qvr::card_test {
namespace {

const CommandCase ProgramCases[] = {
    {.name = "Program",
     .before = Before::Card,
     .args = {"program", "{new}"},
     .exitCode = 0,
     .out = {"Card Programmed: the card runs Full Release 2.1.0\n"},
     .err = {"Programming\n"},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "ProgramJson",
     .before = Before::Card,
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"command", "\"program\""},
                {"source", "\"S-record file\""},
                {"image", Newer},
                {"valid", "true"},
                {"forced", "false"},
                {"firmware_before", Older},
                {"firmware_after", Newer},
                {"outcome", "\"programmed\""},
                {"text", "\"Card Programmed\""},
                {"worker_message", "null"}},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "ProgramCarriedImage",
     .before = Before::Card,
     .args = {"program", "{loader}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"source", "\"carried image\""}, {"image", Newer}, {"outcome", "\"programmed\""}},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "ProgramTwiceWhenAsked",
     .before = Before::Card,
     .cardOptions = {"--reprogram", "1"},
     .args = {"program", "{new}"},
     .exitCode = 0,
     .out = {"Card Programmed"},
     .err = {"Programming\n", "Re-programming\n"},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "ProgramInvalidImage",
     .before = Before::Card,
     .args = {"program", "{invalid}"},
     .json = true,
     .exitCode = 2,
     .fields = {{"outcome", "\"invalid_image\""}, {"valid", "false"}, {"forced", "false"}, {"firmware_before", "null"}},
     .flash = Flash::Untouched},
    {.name = "ProgramInvalidImageText",
     .before = Before::Card,
     .args = {"program", "{invalid}"},
     .exitCode = 2,
     .err = {"Checksum error"},
     .flash = Flash::Untouched},
    {.name = "ProgramMissingFile",
     .before = Before::Card,
     .args = {"program", "{missing}"},
     .json = true,
     .exitCode = 2,
     .fields = {{"outcome", "\"unreadable_image\""}, {"image", "null"}},
     .flash = Flash::Untouched},
    // A program that carries no image is said to be one, in one line: its
    // bytes are never read as S-records.
    {.name = "CheckAProgramWithoutAnImage",
     .before = Before::Card,
     .args = {"check", "{program}"},
     .exitCode = 2,
     .err = {"qvr-card: " QVR_LOADER_PATH ": a program that carries no image (qvr-image pack puts one onto it)\n"},
     .flash = Flash::Untouched},
    {.name = "CheckAProgramWithoutAnImageJson",
     .before = Before::Card,
     .args = {"check", "{program}"},
     .json = true,
     .exitCode = 2,
     .fields = {{"outcome", "\"unreadable_image\""}, {"source", "\"carried image\""}, {"image", "null"}},
     .flash = Flash::Untouched},
    {.name = "ProgramRefusedBlock",
     .before = Before::Card,
     .cardOptions = {"--refuse-block", "0x9000"},
     .args = {"program", "{new}"},
     .exitCode = 1,
     .out = {"Programming Failed: "},
     .err = {"Programming Error: Programming failed @ block 9000\n"},
     .flash = Flash::NotChecked,
     .history = {"block_refused"}},
    {.name = "ProgramRefusedBlockJson",
     .before = Before::Card,
     .cardOptions = {"--refuse-block", "0x9000"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 1,
     .fields = {{"outcome", "\"block_refused\""},
                {"text", "\"Programming Failed\""},
                {"worker_message", "\"Programming failed @ block 9000\""}},
     .flash = Flash::NotChecked,
     .history = {"block_refused"}},
    {.name = "ProgramNeverRestarts",
     .before = Before::Card,
     .cardOptions = {"--never-restart"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 1,
     .fields = {{"outcome", "\"no_restart\""}, {"text", "\"Card did not restart\""}},
     .flash = Flash::Image,
     .history = {"no_restart"}},
    {.name = "ProgramCardStopsAnswering",
     .before = Before::Card,
     .cardOptions = {"--stop-answering-after", "4"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 1,
     .fields = {{"outcome", "\"no_answer\""},
                {"text", "\"Programming Failed\""},
                {"worker_message", "\"No answer from card @ block 4000\""},
                {"blocks", "4"}},
     .flash = Flash::NotChecked,
     .history = {"no_answer"}},
    // The card runs the image's version but does not call itself up to date.
    {.name = "ProgramCardBackInAnotherState",
     .before = Before::Card,
     .cardOptions = {"--card-state-after-run", "3"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 1,
     .fields = {{"outcome", "\"wrong_firmware\""}, {"text", "\"Programming Failed\""}, {"firmware_after", Newer}},
     .flash = Flash::Image,
     .history = {"wrong_firmware"}},
    // Every block acknowledged, none stored: the card comes back with the
    // firmware it had.
    {.name = "ProgramWriteProtectedCard",
     .before = Before::Card,
     .cardOptions = {"--write-protected"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 1,
     .fields = {{"outcome", "\"wrong_firmware\""}, {"text", "\"Programming Failed\""}, {"firmware_after", Older}},
     .flash = Flash::NotChecked,
     .history = {"wrong_firmware"}},
    // Every answer comes well within the answer limit, the whole run takes
    // longer than it.
    {.name = "ProgramRunLongerThanTheAnswerLimit",
     .before = Before::Card,
     .cardOptions = {"--reply-delay-us", "6000"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"programmed\""}},
     .flash = Flash::Image,
     .history = {"programmed"}},
    // The card restarts after more than the answer limit, within the restart
    // limit.
    {.name = "ProgramSlowRestart",
     .before = Before::Card,
     .cardOptions = {"--restart-ms", "1500"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"programmed\""}},
     .flash = Flash::Image,
     .history = {"programmed"}},
    // program does not ask whether the card needs it.
    {.name = "ProgramUpToDateCard",
     .before = Before::Card,
     .cardOptions = {"--version", "2.1.0"},
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 0,
     .fields = {{"outcome", "\"programmed\""}, {"firmware_before", Newer}},
     .flash = Flash::Image,
     .history = {"programmed"}},
    {.name = "ProgramNoCard",
     .before = Before::NoCard,
     .args = {"program", "{new}"},
     .exitCode = 3,
     .err = {"No PCI Card present"},
     .flash = Flash::Untouched},
    {.name = "ProgramNoCardJson",
     .before = Before::NoCard,
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 3,
     .fields = {{"outcome", "\"no_card\""}, {"route", "null"}},
     .flash = Flash::Untouched},
    {.name = "ProgramWhileAnotherRunHoldsTheCard",
     .before = Before::RunUnderWay,
     .args = {"program", "{new}"},
     .json = true,
     .exitCode = 4,
     .fields = {{"outcome", "\"card_busy\""}},
     .flash = Flash::Image},
};

INSTANTIATE_TEST_SUITE_P(Program, CardCommand, CommandCasesOnEveryRoute(ProgramCases), CommandCaseName);

// An image that fails validation is programmed with --force: the card gets
// exactly those bytes, and the run's outcome is what the card then says.
TEST_P(RunOnRoute, ForceProgramsAnInvalidImage) {
  StartCard(GetParam(), {});
  const CliResult run = Card({"--json", "--force", "program", "{invalid}"});
  const Json object = JsonOf(run.out);
  EXPECT_EQ(Bool(object, "valid", true), false);
  EXPECT_EQ(Bool(object, "forced", false), true);
  EXPECT_NE(Str(object, "validation_message").find("Checksum error"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, Str(object, "outcome") == "programmed" ? 0 : 1) << run.out;
  ExpectFlashHolds(invalid_);
  EXPECT_EQ(HistoryRecords().size(), 1u);
}

#ifndef _WIN32
// Linux only: Wine delivers no console event to another process, so
// Ctrl+C and Ctrl+Break cannot be sent to qvr-card.exe there.
// Ctrl-C and SIGTERM during a run, against a card that answers slowly and
// restarts slowly: the first one sends no further block and the run follows
// the card's restart; a second one during the restart leaves at once.
struct StopCase {
  const char* name;
  std::vector<std::string> cardOptions;
  std::vector<test::CliSignal> sends;
  int exitCode;
  const char* outcome;
  const char* text;
  bool allBlocks;          // every block was sent
  const char* cardAfter;   // the card's state once it is back, in qvr-card-sim status; none: left in its run
  bool nextCheckPrograms;  // the card is left for the next check to program
  bool firmwareAfter;      // the run saw the card back and says what it runs; otherwise null
};

class CardStops : public CardCommandTest, public ::testing::WithParamInterface<std::tuple<StopCase, Route>> {};

TEST_P(CardStops, SaysWhatTheCardRunsAfterAStop) {
  const auto& [c, route] = GetParam();
  StartCard(route, c.cardOptions);
  CliOptions options;
  options.sends = c.sends;
  options.environment = {"QVR_RESTART_LIMIT_MS=10000"};
  const CliResult run = Card({"--json", "program", "{new}"}, options);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  const Json object = JsonOf(run.out);
  EXPECT_EQ(Str(object, "outcome"), c.outcome) << run.out;
  EXPECT_EQ(Str(object, "text"), c.text) << run.out;
  EXPECT_EQ(Int(object, "blocks", -1) == Int(object, "total_blocks", -2), c.allBlocks) << run.out;
  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Str(records[0], "outcome"), Str(object, "outcome"));
  EXPECT_EQ(Str(records[0], "text"), Str(object, "text"));
  EXPECT_EQ(JsonText(Member(records[0], "firmware_after")), JsonText(Member(object, "firmware_after")));
  EXPECT_EQ(Member(object, "firmware_after").is_null(), !c.firmwareAfter) << run.out;

  // The lock is free at once; the card, once back, is what the run said or
  // what its restart makes of it.
  const CliResult status = Card({"--json", "status"});
  EXPECT_EQ(Bool(JsonOf(status.out), "locked_elsewhere", true), false) << status.out;
  if (c.cardAfter != nullptr) {
    for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string card = card_->Status();
    EXPECT_NE(card.find(c.cardAfter), std::string::npos) << card;
  }
  // With the default answer limit: a card left in the middle of a start
  // command answers the new one after the old.
  CliOptions patient;
  patient.environment = {"QVR_ANSWER_LIMIT_MS=10000"};
  const CliResult next = Card({"--json", "check", "{new}"}, patient);
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(Str(JsonOf(next.out), "outcome"), c.nextCheckPrograms ? "programmed" : "up_to_date");
  if (c.nextCheckPrograms) ExpectFlashHolds(image_);
}

const char* const NoFirmware = "card state: 0x00000000";
const char* const UpToDate = "card state: 0x00000001";

const StopCase StopCases[] = {
    // While the start command waits for its answer.
    {"CtrlCAtTheStart",
     {"--start-reply-delay-ms", "600", "--restart-ms", "300"},
     {{"Programming\n", SIGINT}},
     1,
     "stopped",
     "Programming Stopped",
     false,
     NoFirmware,
     true,
     true},
    // The first progress line comes after a second; blocks 12 ms late at the
    // soonest take more than 5 s, so the stop comes in their middle however
    // loaded the machine is.
    {"CtrlCInTheMiddle",
     {"--reply-delay-us", "12000", "--restart-ms", "300"},
     {{" programmed\n", SIGINT}},
     1,
     "stopped",
     "Programming Stopped",
     false,
     NoFirmware,
     true,
     true},
    {"SigtermInTheMiddle",
     {"--reply-delay-us", "12000", "--restart-ms", "300"},
     {{" programmed\n", SIGTERM}},
     1,
     "stopped",
     "Programming Stopped",
     false,
     NoFirmware,
     true,
     true},
    // The last block was answered: the run ends as it will.
    {"CtrlCAfterTheLastBlock",
     {"--restart-ms", "1500"},
     {{"Card Resetting\n", SIGINT}},
     0,
     "programmed",
     "Card Programmed",
     true,
     UpToDate,
     false,
     true},
    // The card asks for another run after a stop during its restart: none
    // starts, and the next check programs it.
    {"CtrlCWhileTheCardRestartsAndAsksAgain",
     {"--restart-ms", "1500", "--reprogram", "1"},
     {{"Card Resetting\n", SIGINT}},
     1,
     "stopped",
     "Programming Stopped",
     true,
     nullptr,
     true,
     true},
    {"CtrlCTwiceWhileTheCardRestarts",
     {"--restart-ms", "3000"},
     {{"Card Resetting\n", SIGINT}, {"again to leave at once", SIGINT}},
     1,
     "stopped",
     "Programming Stopped while the card was still restarting",
     true,
     UpToDate,
     false,
     false},
    // The start command's answer comes 2 s late at the soonest: the second
    // stop comes while the worker still waits for it.
    {"CtrlCTwiceWhileBlocksGoOut",
     {"--reply-delay-us", "3000", "--start-reply-delay-ms", "2000"},
     {{"Programming\n", SIGINT}, {"again to leave at once", SIGINT}},
     1,
     "stopped",
     "Programming Stopped while the card was being programmed",
     false,
     nullptr,
     true,
     false},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, CardStops,
                         ::testing::Combine(::testing::ValuesIn(StopCases), ::testing::ValuesIn(Routes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + RouteName(std::get<1>(info.param));
                         });

// The loader's log-on check without a display, as the boot unit runs it,
// stopped as systemctl stop and Ctrl-C stop it: as qvr-card, the first stop
// sends no further block and follows the card's restart, a second leaves at
// once, and the run's record says so (nothing is left pending).
struct LoaderStopCase {
  const char* name;
  std::vector<std::string> cardOptions;
  std::vector<test::CliSignal> sends;
  const char* text;
  bool cardBack;  // the run saw the card back, and says what it runs
};

// Blocks that take seconds, or a start command answered seconds late: the
// stops always come while the worker is at work, however loaded the machine.
const std::vector<std::string> SlowBlocks = {"--reply-delay-us", "20000", "--restart-ms", "300"};
const LoaderStopCase LoaderStopCases[] = {
    {"Sigterm", SlowBlocks, {{" programmed\n", SIGTERM}}, "Programming Stopped", true},
    {"CtrlC", SlowBlocks, {{" programmed\n", SIGINT}}, "Programming Stopped", true},
    {"SigtermTwice",
     {"--start-reply-delay-ms", "3000"},
     {{" programmed\n", SIGTERM}, {"stopping", SIGTERM}},
     "Programming Stopped while the card was being programmed",
     false},
};

class LoaderStops : public CardCommandTest, public ::testing::WithParamInterface<LoaderStopCase> {};

TEST_P(LoaderStops, EndsAndRecordsTheStop) {
  const LoaderStopCase& c = GetParam();
  StartCard(Route::NamedMapping, c.cardOptions);
  CliOptions options;
  options.sends = c.sends;
  options.environment = {"QVR_RESTART_LIMIT_MS=10000"};
  options.limit = std::chrono::seconds(60);  // a guard against a hang
  const CliResult run = RunCli(File("loader"), {"StartupCheck"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(std::string(c.text) + "\n"), std::string::npos) << run.err;

  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 1u) << "the run's record, and nothing left pending";
  EXPECT_EQ(Str(records[0], "outcome"), "stopped");
  EXPECT_EQ(Str(records[0], "program"), "qvrload");
  EXPECT_EQ(Str(records[0], "text"), c.text);
  EXPECT_EQ(Member(records[0], "firmware_after").is_null(), !c.cardBack) << JsonText(records[0]);
  EXPECT_EQ(Bool(JsonOf(Card({"--json", "status"}).out), "locked_elsewhere", true), false);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, LoaderStops, ::testing::ValuesIn(LoaderStopCases),
                         [](const auto& info) { return info.param.name; });
#endif

}  // namespace
}  // namespace qvr::card_test
