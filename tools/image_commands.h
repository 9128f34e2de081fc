// qvr-image's commands, each run with what its options and operands are read
// into (tools/image_command_line.h), answering the program's exit status.
//   make  writes a valid image as an S-record file
//   info  loads a file as the loader would and reports on the image
//   pack  appends an S-record image to a copy of a program
#pragma once

#include <optional>
#include <string>

#include "tools/image_command_line.h"

namespace qvr::tool {

// The exit statuses: a valid image or a done command, a load, validation or
// write failure, and bad arguments.
inline constexpr int ExitValid = 0, ExitFailed = 1, ExitUsage = 2;

int MakeCommand(const ImageOptions& options);
int InfoCommand(const ImageOptions& options);
int PackCommand(const ImageOptions& options);

// Writes a usage problem, the name that was likely meant when one is, and
// the synopsis to standard error; ExitUsage.
int UsageError(const std::string& problem, const std::optional<std::string>& meant = std::nullopt);

}  // namespace qvr::tool
