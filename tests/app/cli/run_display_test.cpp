// How a run shows itself: the progress line on a terminal and its width,
// plain lines for a log, priorities for the journal, and a file's text
// quoted safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/cli/card_command.h"

namespace qvr::card_test {
namespace {

#ifndef _WIN32
// Linux only: a console's screen on Windows cannot be read back through a pipe.
// On a terminal: one progress line rewritten in place, with the phase, the
// bar and the blocks, then the outcome on a line of its own.
TEST_P(RunOnRoute, ProgressLineOnATerminal) {
  StartCard(GetParam(), {"--reply-delay-us", "1000", "--restart-ms", "400"});
  CliOptions terminal;
  terminal.terminal = true;
  const CliResult run = Card({"program", "{new}"}, terminal);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  EXPECT_GT(Occurrences(run.err, "\rProgramming    ["), 1u) << run.err;
  EXPECT_NE(run.err.find("\rCard Resetting ["), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Programming\r\n"), std::string::npos) << "a plain phase line on a terminal";
  EXPECT_EQ(run.err.find(" blocks out of "), std::string::npos) << "a plain progress line on a terminal";
  // The last state stays on the screen, its line ended before the outcome
  // (the terminal turns the line feed into CR LF).
  ASSERT_GE(run.err.size(), 2u);
  EXPECT_EQ(run.err.substr(run.err.size() - 2), "\r\n");
  const std::string shown = run.err.substr(0, run.err.size() - 2);
  EXPECT_EQ(shown.substr(shown.rfind('\r') + 1).rfind("Card Resetting [", 0), 0u) << shown;
}
#endif

// Not on a terminal: one plain line per phase, and at most one progress line
// a second. The card answers each block 6 ms late at the soonest, so its
// blocks take more than 2.5 s however loaded the machine is: long enough
// for a progress line.
TEST_P(RunOnRoute, PlainLinesForALog) {
  StartCard(GetParam(), {"--reply-delay-us", "6000", "--restart-ms", "400"});
  const CliResult run = Card({"program", "{new}"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(Occurrences(run.err, "Programming\n"), 1u) << run.err;
  EXPECT_EQ(Occurrences(run.err, "Card Resetting\n"), 1u) << run.err;
  const std::size_t progress = Occurrences(run.err, " programmed\n");
  EXPECT_GE(progress, 1u) << "a run of " << run.took.count() << " ms showed no progress:\n" << run.err;
  EXPECT_LE(progress, static_cast<std::size_t>(run.took.count() / 1000 + 1)) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
}

#ifndef _WIN32
// Linux only: a console's screen on Windows cannot be read back through a
// pipe, and Windows has no journal.
// The progress line on terminals of several widths: never as wide as the
// terminal (its last column would wrap every rewrite), and plain lines on
// one narrower than 40 columns.
struct WidthCase {
  const char* name;
  unsigned short columns;
  bool drawn;  // a line rewritten in place
  bool bar;    // with its bar
};

class TerminalWidth : public CardCommandTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(TerminalWidth, ProgressFitsTheTerminal) {
  const WidthCase& c = GetParam();
  StartCard(Route::NamedMapping, {"--reply-delay-us", "1000", "--restart-ms", "400"});
  CliOptions terminal;
  terminal.terminal = true;
  terminal.columns = c.columns;
  // The restart is not what this case looks at: a loaded machine may hold
  // the simulator back well past the usual short limit.
  terminal.environment = {"QVR_RESTART_LIMIT_MS=30000"};
  const CliResult run = Card({"program", "{new}"}, terminal);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Card Programmed: the card runs Full Release 2.1.0\n");
  // What stays on one row between carriage returns and line feeds.
  std::size_t widest = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= run.err.size(); ++at) {
    if (at == run.err.size() || run.err[at] == '\r' || run.err[at] == '\n') {
      widest = std::max(widest, at - start);
      start = at + 1;
    }
  }
  if (c.drawn) {
    EXPECT_LT(widest, c.columns) << run.err;
    EXPECT_GT(Occurrences(run.err, "\rProgramming    "), 1u) << run.err;
    EXPECT_EQ(run.err.find(" blocks out of "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('[') != std::string::npos, c.bar) << run.err;
  } else {
    EXPECT_EQ(run.err.find("\rProgramming    "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('['), std::string::npos) << run.err;
    // Plain lines (the terminal turns each line feed into CR LF).
    EXPECT_EQ(Occurrences(run.err, "Programming\r\n"), 1u) << run.err;
    EXPECT_EQ(Occurrences(run.err, "Card Resetting\r\n"), 1u) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TerminalWidth,
                         ::testing::Values(WidthCase{"Columns30", 30, false, false},
                                           WidthCase{"Columns39", 39, false, false},
                                           WidthCase{"Columns45", 45, true, false},
                                           WidthCase{"Columns120", 120, true, true}),
                         [](const auto& info) { return info.param.name; });

// Standard error as the boot-time unit's journal stream: every line starts
// with its priority. As in a unit, standard output is that stream too: its
// lines (the outcome, a dry run's answer) carry theirs as well. JOURNAL_STREAM
// that names another file (left by a parent) changes nothing.
struct JournalCase {
  const char* name;
  std::vector<std::string> args;
  const char* stream;                 // JOURNAL_STREAM; "@STDERR" names standard error
  std::vector<std::string> prefixes;  // that lines start with, in this order of first use
  bool oneStream = false;             // standard output and error are one stream
  std::vector<std::string> cardOptions = {"--reply-delay-us", "3000",  "--restart-ms", "400",
                                          "--refuse-block",   "0x9000"};
};

class JournalStream : public CardCommandTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalStream, LinesCarryTheirPriority) {
  const JournalCase& c = GetParam();
  StartCard(Route::NamedMapping, c.cardOptions);
  CliOptions options;
  options.environment = {std::string("JOURNAL_STREAM=") + c.stream};
  options.oneStream = c.oneStream;
  const CliResult run = Card(c.args, options);
  std::vector<std::string> firstUses;
  for (const auto& line : Lines(c.oneStream ? run.out : run.err)) {
    const std::string prefix = line.size() >= 3 && line[0] == '<' && line[2] == '>' ? line.substr(0, 3) : "";
    if (std::find(firstUses.begin(), firstUses.end(), prefix) == firstUses.end()) firstUses.push_back(prefix);
  }
  EXPECT_EQ(firstUses, c.prefixes) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, JournalStream,
    ::testing::Values(JournalCase{"InvalidImageIsAnError", {"check", "{invalid}"}, "@STDERR", {"<3>"}},
                      JournalCase{"UsageIsAnError", {"frob"}, "@STDERR", {"<3>"}},
                      JournalCase{"FailedRunProgressThenError", {"program", "{new}"}, "@STDERR", {"<6>", "<3>"}},
                      JournalCase{"AnotherStreamIsNotTheJournal", {"check", "{invalid}"}, "1:2", {""}},
                      JournalCase{"ProgrammedOneStream", {"program", "{new}"}, "@STDERR", {"<6>", "<5>"}, true, {}},
                      JournalCase{"FailedRunOneStream", {"program", "{new}"}, "@STDERR", {"<6>", "<3>"}, true},
                      JournalCase{"DryRunOneStream", {"--dry-run", "check", "{new}"}, "@STDERR", {"<5>"}, true, {}}),
    [](const auto& info) { return info.param.name; });
#endif

// A file's line quoted in a message cannot move the cursor, clear the
// screen or forge a line of its own.
TEST_F(CardCommandTest, TextFromAFileIsShownWithControlCharactersWrittenOut) {
  std::ofstream(File("hostile"), std::ios::binary) << "\x1b[2J\x1b[31mS1\rqvr-card: programmed\n";
  const CliResult run = Card({"program", "{hostile}"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err,
            "qvr-card: Invalid line in <" + File("hostile") + ">:\n\\x1B[2J\\x1B[31mS1\\x0Dqvr-card: programmed\n");
}

}  // namespace
}  // namespace qvr::card_test
