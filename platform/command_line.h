// A program's command line, said once in a table: reading it the way POSIX
// tools do (getopt_long: long options as --name, --name VALUE or
// --name=VALUE, abbreviated while the abbreviation is unambiguous,
// single-letter ones as -x, options and operands in any order, and "--"
// ending the options), the name a mistyped one was likely meant to be, and
// the lines of --help made from the same rows. A program with commands keeps
// them in a table of Command rows.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::platform {

// One option, everything about it in one row.
struct CommandLineOption {
  const char* name = nullptr;   // the long name, without "--"; nullptr for none
  char letter = 0;              // the single-letter spelling; 0 for none
  const char* value = nullptr;  // the value's name in the help ("FILE"); nullptr for a flag
  // The help text, its lines broken with '\n' where they should break;
  // nullptr for an option that --help does not list (another row's text
  // speaks of it).
  const char* help = nullptr;
  const char* heading = nullptr;  // starts a group of options in the help: the group's heading line

  bool TakesValue() const { return value != nullptr; }
};

struct CommandLineItem {
  std::size_t option = 0;  // its position in the table of options
  std::string value;       // empty for an option without a value
};

struct ParsedCommandLine {
  std::vector<CommandLineItem> items;  // in command-line order
  std::vector<std::string> operands;
  // The first problem, for the user: "unknown option X", "X needs a value",
  // "X takes no value". Items and operands are incomplete then.
  std::optional<std::string> error;
  // For an unknown long option, the one it was likely meant to be ("--json").
  std::optional<std::string> meant;
};

// Reads `args` (without the program's name) against `options`. With
// `stopAtOperand`, everything from the first operand on is an operand (a
// command word with its own options). getopt_long keeps state of its own:
// one parse at a time in a process.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::span<const CommandLineOption> options,
                                   bool stopAtOperand = false);

// One command of a program with commands, everything about it in one row.
// `Line` is what the program reads its command line into; the row's
// function runs the command with it and answers its exit code.
template <typename Line>
struct Command {
  const char* name = nullptr;
  // The options it takes besides those every command takes, separated by
  // spaces: long names, and letters for options without one ("force dry-run").
  std::string_view options = {};
  // Its operands as a synopsis writes them: "FILE", "[FILE]" for an optional
  // one; nullptr for none.
  const char* operands = nullptr;
  const char* help = nullptr;  // what it does, its lines broken with '\n'
  int (*run)(const Line& line) = nullptr;
};

// Whether a list of names ("force dry-run", as Command::options) names
// `option`: by its long name, or by its letter for an option without one.
bool Names(std::string_view names, const CommandLineOption& option);

// The name among `names` that `typed` was likely meant to be: the only one
// that `typed` begins, else the only nearest one within two edits (a letter
// added, left out, changed, or two neighbours swapped) that keeps at least
// one of its letters; nothing when none or several are as near.
std::optional<std::string> NearestName(std::string_view typed, std::span<const std::string_view> names);

// The line that follows a usage error when the name is known:
// did you mean "status"?
std::string DidYouMean(const std::string& name);

// How an option is written in help and manual pages: "-o, --output FILE",
// "--status N", "-o OUT".
std::string OptionSpelling(const CommandLineOption& option);

// One entry of a help list: what is typed, and what it does.
struct HelpEntry {
  std::string spelling;  // "-j, --json", "program FILE"
  const char* help;      // lines broken with '\n'
  const char* heading = nullptr;
};

// The entries as help lines: each indented by `indent`, its text from
// `column` on (on a line of its own below a spelling too long for that), the
// text's further lines indented to `column`, a heading on a line of its own
// before its entry.
std::string HelpList(std::span<const HelpEntry> entries, std::size_t column, std::size_t indent = 2);

// The help lines of the listed options of a table (HelpList).
std::string OptionHelp(std::span<const CommandLineOption> options, std::size_t column);

}  // namespace qvr::platform
