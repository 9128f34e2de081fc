// qvr-image's command line: its commands and their options, each said once
// in a table, read into what a command runs with, and the usage and --help
// made from the same tables. Reading it prints nothing and runs nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/image_maker.h"

namespace qvr::tool {

enum class ImageCommand { Make, Info, Pack };

// A command's options as it reads them: flags, and options with a value
// (the last one given), by their spelling ("--status", "-o").
struct ImageOptions {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  std::vector<std::string> operands;
};

// What the command line asks for: the help, the version, a usage problem
// (for the user, without the program's name), or a command with its
// options, every one it needs among them.
struct ImageCommandLine {
  bool help = false;
  bool version = false;
  std::optional<std::string> problem;
  ImageCommand command = ImageCommand::Make;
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

}  // namespace qvr::tool
