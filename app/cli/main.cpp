// qvr-card: the QVR ZORVA card from the command line, for machines without a
// desktop and for scripts: status, program, check, history and metrics. A
// new command is a row of CommandTable (command_line.cpp) that names its
// function, and its test.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "platform/command_line.h"
#include "platform/printable_text.h"
#include "platform/signals.h"
#ifdef _WIN32
#include "programming/linked_interface_library.h"
#include "programming/run_engine.h"
#endif

namespace {

using namespace qvr::cli;

// The problem, the name that was likely meant when one is, and where to
// read on.
int UsageError(const std::string& problem, const std::optional<std::string>& meant) {
  std::string lines = qvr::platform::PrintableText("qvr-card: " + problem) + "\n";
  if (meant) lines += qvr::platform::DidYouMean(*meant) + "\n";
  ErrorLines(Priority::Error, lines + "Try 'qvr-card --help'.");
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.help) {
    std::fputs(HelpText().c_str(), stdout);
    return ExitSuccess;
  }
  if (line.version) {
    std::printf("qvr-card %s\n", QVR_VERSION);
    return ExitSuccess;
  }
  if (line.problem) return UsageError(*line.problem, line.meant);

  qvr::platform::IgnoreBrokenPipes();
#ifdef _WIN32
  // The card's interface library came with the program.
  qvr::TheRunSettings.library = qvr::LinkedInterfaceLibrary();
#endif
  const ChosenCommand chosen = ChooseCommand(line);
  if (chosen.problem) return UsageError(*chosen.problem, chosen.meant);
  return chosen.command->run(line.invocation);
}
