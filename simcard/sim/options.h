// The command line of qvr-card-sim: one table of its options, each filling
// a setting of the card (CardSettings) and checking its value, from which
// the help is made too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "simcard/sim/card.h"

namespace qvr::simcard {

struct ParsedOptions {
  CardSettings settings;
  bool help = false;
  bool showVersion = false;          // "--version" without a value: the program's version
  bool statusCommand = false;        // "qvr-card-sim status"
  std::optional<std::string> error;  // for the user, without a line feed
  std::optional<std::string> meant;  // the option or command that an unknown one was likely meant to be
};

// `args` without the program name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

// The rows of the options that the help lists or speaks of.
std::vector<platform::CommandLineOption> OptionRows();

}  // namespace qvr::simcard
