// Reading a program's command line the way POSIX tools do (getopt_long):
// long options as --name, --name VALUE or --name=VALUE, abbreviated while
// the abbreviation is unambiguous, single-letter ones as -x, options and
// operands in any order, and "--" ending the options.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvr::platform {

struct CommandLineOption {
  const char* name;  // the long name, without "--"; nullptr for none
  bool takesValue = false;
  char letter = 0;  // the single-letter spelling; 0 for none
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
};

// Reads `args` (without the program's name) against `options`. With
// `stopAtOperand`, everything from the first operand on is an operand (a
// command word with its own options). getopt_long keeps state of its own:
// one parse at a time in a process.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::span<const CommandLineOption> options,
                                   bool stopAtOperand = false);

}  // namespace qvr::platform
