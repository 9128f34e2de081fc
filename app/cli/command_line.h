// qvr-card's command line: its options and commands, each said once in a
// table (a command's row names the function that runs it), read into what a
// command runs with, and the --help made from the same tables. Reading it
// prints nothing and runs nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "platform/command_line.h"

namespace qvr::cli {

// What the command line asks the command for.
struct Invocation {
  Options options;
  std::optional<std::string> output;  // --output
  std::vector<std::string> operands;  // after the command word
  bool help = false;
  bool version = false;
  std::optional<std::string> problem;  // a value the option refuses
};

// The command line as read, options taken in their order: --help or
// --version before a problem on the line is answered all the same.
struct CommandLine {
  bool help = false;
  bool version = false;
  // What keeps the line from being read (an unknown option, a value that an
  // option lacks or must not have, no command word): for the user, without
  // the program's name.
  std::optional<std::string> problem;
  std::optional<std::string> meant;  // the option that an unknown one was likely meant to be
  std::string word;                  // the command word
  Invocation invocation;
  std::vector<std::size_t> options;  // the options given, by their place in the table, in the line's order
};
CommandLine ReadCommandLine(const std::vector<std::string>& args);

// The command that the word of a line without a problem names (its row of
// the table), or why the line does not go with it (an unknown command, with
// the one it was likely meant to be, an option or operand that it does not
// take).
using CardCommand = platform::Command<Invocation>;
struct ChosenCommand {
  const CardCommand* command = nullptr;
  std::optional<std::string> problem = std::nullopt;
  std::optional<std::string> meant = std::nullopt;
};
ChosenCommand ChooseCommand(const CommandLine& line);

// The text of --help.
std::string HelpText();

// The rows of the options, each with what --help says of it.
std::vector<platform::CommandLineOption> OptionRows();

}  // namespace qvr::cli
