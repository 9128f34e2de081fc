// qvr-image's command line: its commands and their options, each said once
// in a table (a command's row names the function that runs it), read into
// what a command runs with, and the usage and --help made from the same
// tables. Reading it prints nothing and runs nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "tools/image_maker.h"

namespace qvr::tool {

// A command's options as it reads them: flags, and options with a value
// (the last one given), by their spelling ("--status", "-o").
struct ImageOptions {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  std::vector<std::string> operands;
};

using ImageCommand = platform::Command<ImageOptions>;

// What the command line asks for: the help, the version, a usage problem
// (for the user, without the program's name), or a command with its
// options, every one it needs among them.
struct ImageCommandLine {
  bool help = false;
  bool version = false;
  std::optional<std::string> problem;
  std::optional<std::string> meant;       // the command or option that an unknown one was likely meant to be
  const ImageCommand* command = nullptr;  // its row of the table
  ImageOptions options;
};
ImageCommandLine ReadImageCommandLine(const std::vector<std::string>& args);

// The image that make's options describe, or why they describe none.
struct ImageRequest {
  ImageSpec spec;
  std::optional<std::string> problem;
};
ImageRequest ReadMakeOptions(const ImageOptions& options);

// The synopsis that a usage problem is followed by, and the text of --help.
std::string ImageUsageText();
std::string ImageHelpText();

// The rows of the options that --help lists or speaks of: the commands'
// options, then the program's own.
std::vector<platform::CommandLineOption> OptionRows();

}  // namespace qvr::tool
