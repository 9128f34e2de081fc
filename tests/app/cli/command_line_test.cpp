// qvr-card's command line before any card is looked at, and its documents:
// the manual page, the outcomes table and the boot-time unit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "tests/app/cli/card_command.h"
#include "tests/support/help_names.h"

namespace qvr::card_test {
namespace {

// The command line itself, before any card is looked at.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  // out and err are pieces each stream must contain, not the whole text, so an empty one matches
  // any output.
  std::string out;
  std::string err;
};

// Card comes from CardCommandTest; the parameter supplies one UsageCase per test.
class CardUsage : public CardCommandTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CardUsage, AnswersTheCommandLine) {
  const UsageCase& c = GetParam();
  const CliResult run = Card(c.args);
  // Both streams go into the message so a wrong exit code shows what the program said.
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  // Exit code 2 is a usage error, and since the stream checks accept extra text, this pins that
  // nothing at all reached standard output.
  if (c.exitCode == 2) {
    EXPECT_EQ(run.out, "");
  }
}

// The last argument names each generated test after its case, such as
// EndToEnd/CardUsage.AnswersTheCommandLine/Help.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CardUsage,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, "  4  another run holds the card past the wait limit\n", ""},
        UsageCase{"HelpShort", {"-h", "status"}, 0, "usage: qvr-card", ""},
        UsageCase{"Version", {"--version"}, 0, "qvr-card " QVR_VERSION "\n", ""},
        UsageCase{"NoCommand", {}, 2, "", "no command given"},
        UsageCase{"UnknownCommand", {"frob"}, 2, "", "qvr-card: unknown command frob\nTry 'qvr-card --help'.\n"},
        UsageCase{"UnknownOption", {"--frob", "status"}, 2, "", "qvr-card: unknown option --frob\nTry"},
        UsageCase{"MistypedCommand",
                  {"stauts"},
                  2,
                  "",
                  "qvr-card: unknown command stauts\ndid you mean \"status\"?\nTry 'qvr-card --help'.\n"},
        UsageCase{"CommandBegun", {"--json", "hist"}, 2, "", "unknown command hist\ndid you mean \"history\"?\nTry"},
        UsageCase{
            "MistypedOption", {"--jsno", "status"}, 2, "", "unknown option --jsno\ndid you mean \"--json\"?\nTry"},
        UsageCase{"MistypedOptionAfterTheCommand",
                  {"metrics", "--ouptut=x"},
                  2,
                  "",
                  "unknown option --ouptut\ndid you mean \"--output\"?\nTry"},
        UsageCase{"ProgramWithoutFile", {"program"}, 2, "", "program takes one FILE"},
        UsageCase{"CheckWithTwoFiles", {"check", "a", "b"}, 2, "", "check takes one FILE"},
        UsageCase{"StatusWithTwoFiles", {"status", "a", "b"}, 2, "", "status takes at most one FILE"},
        UsageCase{"ForceWithCheck", {"--force", "check", "{new}"}, 2, "", "--force goes with program only"},
        UsageCase{"OptionsAfterTheCommand", {"history", "--quiet"}, 0, "", ""},
        UsageCase{"DryRunWithStatus", {"--dry-run", "status"}, 2, "", "--dry-run goes with program and check only"},
        UsageCase{"DryRunWithMetrics", {"-n", "metrics"}, 2, "", "--dry-run goes with program and check only"},
        UsageCase{"OutputWithProgram", {"--output", "x", "program", "{new}"}, 2, "", "--output goes with metrics only"},
        UsageCase{"OutputWithoutValue", {"metrics", "--output"}, 2, "", "option --output needs a value"},
        UsageCase{"MetricsWithTwoImages", {"metrics", "a", "b"}, 2, "", "metrics takes at most one IMAGE"},
        UsageCase{"MetricsAsJson", {"--json", "metrics"}, 2, "", "metrics are Prometheus text, not JSON"}),
    [](const auto& info) { return info.param.name; });

// Every option of the program's table, as the table has it.
TEST(CardDocuments, HelpNamesEveryOption) {
  const CliResult help = RunCli(QVR_CARD_PATH, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // An empty list means OptionsLeftOut found no row of cli::OptionRows missing from the help text;
  // the help is printed when one is.
  EXPECT_EQ(test::OptionsLeftOut(help.out, cli::OptionRows()), std::vector<std::string>{}) << help.out;
}

// The manual page renders without a warning, and the boot-time unit is one
// that systemd accepts.
#ifndef _WIN32
// Linux only: man and systemd.
TEST(CardDocuments, ManualPageRendersCleanly) {
  CliOptions width;
  // MANWIDTH fixes the width man formats at, so the rendering does not depend on the terminal of
  // whoever runs the test.
  width.environment = {"MANWIDTH=80"};
  // --warnings makes the formatter report problems on standard error, which the empty err check
  // then catches.
  const CliResult man = RunCli("/usr/bin/man", {"--warnings", "-l", QVR_CARD_MANUAL}, width);
  EXPECT_EQ(man.exitCode, 0) << man.err;
  EXPECT_EQ(man.err, "");
  for (const char* section : {"EXIT STATUS", "JSON OUTPUT", "RUN HISTORY", "qvr-card-check.service"})
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
}
#endif

// The outcomes as --help lists them from the program's table: the manual
// page and the fleet README's table (contrib/README.md) list the same words,
// exit codes and meanings, and no others.
TEST(CardDocuments, OutcomesAreListedAsTheProgramKnowsThem) {
  const CliResult help = RunCli(QVR_CARD_PATH, {"--help"});
  // Searching with the leading newline finds the heading only at the start of a line; from + 1
  // then starts the text at the heading itself.
  const auto from = help.out.find("\nOutcomes");
  ASSERT_NE(from, std::string::npos) << help.out;
  std::vector<std::string> manual, readme;
  for (const auto& line : Lines(help.out.substr(from + 1))) {
    std::istringstream fields(line);
    std::string word, code;
    // Only lines that begin with two spaces and hold at least two words count as rows, so the
    // heading and blank lines are skipped; "  word  3  some meaning" gives word "word" and code
    // "3".
    if (!(fields >> word >> code) || line.rfind("  ", 0) != 0) continue;
    std::string meaning;
    // std::ws drops the spaces after the code, so getline takes the rest of the line as the
    // meaning.
    std::getline(fields >> std::ws, meaning);
    // Each row is rebuilt in the two forms the documents must contain verbatim: a .BR line with
    // the code in parentheses followed by the meaning, and a Markdown table row.
    manual.push_back(".BR " + word + " \" (" + code + ")\"\n" + meaning + "\n");
    readme.push_back("| `" + word + "` | " + code + " | " + meaning + " |\n");
  }
  // At least ten rows keeps a broken parse from passing with nothing to compare.
  ASSERT_GE(manual.size(), 10u) << help.out;

  const std::string page = ReadText(QVR_CARD_MANUAL);
  const auto section = page.find(".SH OUTCOMES\n");
  ASSERT_NE(section, std::string::npos);
  // The section runs up to and including the newline before the next .SH; with no later .SH, npos
  // + 1 wraps to 0, the length wraps huge, and substr takes the rest of the page.
  const std::string outcomes = page.substr(section, page.find("\n.SH ", section + 1) + 1 - section);
  for (const auto& entry : manual) EXPECT_NE(outcomes.find(entry), std::string::npos) << entry;
  // Matching the count of .BR entries to the rows means the manual lists no outcome the program
  // lacks.
  EXPECT_EQ(Occurrences(outcomes, "\n.BR "), manual.size()) << outcomes;

  const std::string text = ReadText(QVR_README);
  const auto table = text.find("| Outcome | Exit code | Meaning |\n");
  ASSERT_NE(table, std::string::npos);
  // The table ends at the first blank line, and the + 1 keeps the last row's newline so its entry
  // can match.
  const std::string rows = text.substr(table, text.find("\n\n", table) + 1 - table);
  for (const auto& entry : readme) EXPECT_NE(rows.find(entry), std::string::npos) << entry;
  // Only body rows start with a backticked word; the header row begins "| Outcome" and is not
  // counted.
  EXPECT_EQ(Occurrences(rows, "\n| `"), readme.size()) << rows;
}

#ifndef _WIN32
// The unit checks the card against the image at its documented place, and
// does nothing while there is none there.
TEST(CardDocuments, BootTimeUnitIsValid) {
  const std::string unit = ReadText(QVR_CHECK_UNIT);
  EXPECT_NE(unit.find("Type=oneshot\n"), std::string::npos);
  // The unit must run the tree's own binary path, checking against the documented image location.
  EXPECT_NE(unit.find(std::string("ExecStart=") + QVR_CARD_PATH + " check /var/lib/qvr/firmware.q37\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nConditionPathExists=/var/lib/qvr/firmware.q37\n"), std::string::npos) << unit;
  // --man=no keeps verify from looking up the manual pages the unit documents; any other warning
  // lands on standard error and fails the empty check below.
  const CliResult verify = RunCli("/usr/bin/systemd-analyze", {"verify", "--man=no", QVR_CHECK_UNIT});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
}
#endif

}  // namespace
}  // namespace qvr::card_test
