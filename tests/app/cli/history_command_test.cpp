// qvr-card history end to end: the records of good, failed and killed runs,
// and a history or pending record that cannot be written.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/app/cli/card_command.h"

namespace qvr::card_test {
namespace {

// The history after a good run, a failed run and a killed one: what each
// record holds, newest first, in both forms.
TEST_P(RunOnRoute, HistoryOfGoodFailedAndKilledRuns) {
  StartCard(GetParam(), {"--reply-delay-us", "5000"});
  CliOptions shortLived;
  shortLived.limit = std::chrono::milliseconds(700);
  EXPECT_EQ(Card({"program", "{new}"}, shortLived).exitCode, test::KilledExitCode);
  EXPECT_EQ(Card({"--quiet", "check", "{new}"}).exitCode, 0);  // recovers the card
  EXPECT_EQ(card_->Stop(), 0);
  StartCard(GetParam(), {"--refuse-block", "0x9000"});
  EXPECT_EQ(Card({"--quiet", "program", "{loader}"}).exitCode, 1);

  const auto records = HistoryRecords();
  ASSERT_EQ(records.size(), 3u);
  const char* const outcomes[] = {"block_refused", "programmed", "interrupted"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& r = records[i];
    EXPECT_EQ(Str(r, "outcome"), outcomes[i]);
    EXPECT_EQ(Str(r, "program"), "qvr-card");
    EXPECT_FALSE(Str(r, "user").empty());
    EXPECT_EQ(Str(r, "card"), GetParam() == Route::Pci ? (folder_ / "devices" / "QVZORVA-0").string()
                                                       : std::string(std::getenv("QVR_MAPPING_NAME")));
    EXPECT_EQ(Str(r, "route"), RouteText(GetParam()));
    EXPECT_EQ(JsonText(Member(r, "image")), Newer);
    EXPECT_TRUE(std::regex_match(Str(r, "time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << JsonText(Member(r, "time"));
  }
  EXPECT_EQ(JsonText(Member(records[0], "firmware_before")), Older);
  EXPECT_EQ(Str(records[0], "text"), "Programming Failed");
  EXPECT_EQ(Int(records[0], "blocks", -1), (0x9000 - 0x8000) / 128 + 8) << "the blocks below the refused one";
  EXPECT_EQ(JsonText(Member(records[1], "firmware_after")), Newer);
  EXPECT_EQ(Str(records[1], "text"), "Card Programmed");
  EXPECT_GT(Int(records[1], "duration_ms", 0), 0);
  EXPECT_TRUE(Member(records[2], "firmware_after").is_null());
  EXPECT_TRUE(Member(records[2], "blocks").is_null());
  EXPECT_GE(Str(records[0], "time"), Str(records[1], "time"));
  EXPECT_GE(Str(records[1], "time"), Str(records[2], "time"));

  const CliResult listed = Card({"history"});
  EXPECT_EQ(listed.exitCode, 0);
  const auto lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 6u) << listed.out;
  EXPECT_NE(lines[0].find("  block_refused  Programming Failed"), std::string::npos) << listed.out;
  EXPECT_NE(lines[2].find("  programmed  Card Programmed"), std::string::npos) << listed.out;
  EXPECT_NE(lines[3].find("firmware Full Release 1.0.0 -> Full Release 2.1.0"), std::string::npos) << listed.out;
  EXPECT_NE(lines[4].find("  interrupted  "), std::string::npos) << listed.out;
}

// A history that cannot be written never stops a run: the run says so once.
TEST_P(RunOnRoute, UnwritableHistoryIsSaidOnce) {
  StartCard(GetParam(), {});
  std::ofstream(folder_ / "in-the-way") << "a file where the history's folder should be";
  CliOptions blocked;
  blocked.environment = {"QVR_HISTORY_FILE=" + (folder_ / "in-the-way" / "history.jsonl").string()};
  const CliResult run = Card({"program", "{new}"}, blocked);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  EXPECT_EQ(Occurrences(run.err, "the run's pending record cannot be written"), 1u) << run.err;
  EXPECT_EQ(Occurrences(run.err, "the run's record cannot be written to the history"), 1u) << run.err;
  EXPECT_EQ(Occurrences(run.err, "cannot be written"), 2u) << run.err;
  ExpectFlashHolds(image_);
}

#ifndef _WIN32
// Linux only: a kill at a chosen moment, and prlimit.
// What the history's notices say is what happened. A pending record that
// cannot be written (a folder in its place) is said as that, and the run's
// record still goes to the history.
TEST_P(RunOnRoute, UnwritablePendingRecordIsSaidAsItIs) {
  StartCard(GetParam(), {"--restart-ms", "1000"});
  // A run killed while the card restarts leaves its pending record: its
  // place is where this card's always goes.
  CliOptions killed;
  killed.sends = {{"Card Resetting", SIGKILL}};
  ASSERT_EQ(Card({"program", "{new}"}, killed).exitCode, 128 + SIGKILL);
  for (int i = 0; i < 100 && Bool(JsonOf(Card({"--json", "status"}).out), "run_marker", true); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<fs::path> pending;
  for (const auto& entry : fs::directory_iterator(folder_ / "state"))
    if (entry.path().filename().string().rfind("history.jsonl.pending-", 0) == 0) pending.push_back(entry.path());
  ASSERT_EQ(pending.size(), 1u);
  fs::remove(pending[0]);
  fs::create_directory(pending[0]);

  const CliResult run = Card({"program", "{new}"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("the run's pending record cannot be written: " + pending[0].string() + ": Is a directory"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("the run's record cannot be written"), std::string::npos) << run.err;
  EXPECT_EQ(HistoryOutcomes(), std::vector<std::string>{"programmed"});
}

// A record that the file system takes only in part (a full disk; here a
// file size limit) is reported, and its part is removed again: the history
// stays as it was, and the next record is read whole.
TEST_P(RunOnRoute, RecordCutShortIsReportedAndRemoved) {
  StartCard(GetParam(), {});
  ASSERT_EQ(Card({"--quiet", "program", "{new}"}).exitCode, 0);
  const std::string before = ReadText(History());
  ASSERT_FALSE(before.empty());

  const std::string limit = "--fsize=" + std::to_string(before.size() + 100);
  const CliResult cut = RunCli("/usr/bin/prlimit", {limit, "--", QVR_CARD_PATH, "program", File("new")});
  EXPECT_EQ(cut.exitCode, 0) << cut.err;
  EXPECT_NE(
      cut.err.find("the run's record cannot be written to the history: " + History() + ": only 100 of the record's "),
      std::string::npos)
      << cut.err;
  EXPECT_NE(cut.err.find("the part was removed again; this run is not in the history"), std::string::npos) << cut.err;
  EXPECT_EQ(ReadText(History()), before);

  ASSERT_EQ(Card({"--quiet", "program", "{new}"}).exitCode, 0);
  EXPECT_EQ(HistoryOutcomes(), (std::vector<std::string>{"programmed", "programmed"}));
  EXPECT_EQ(ReadText(History()).find(before), 0u);
}
#endif

}  // namespace
}  // namespace qvr::card_test
