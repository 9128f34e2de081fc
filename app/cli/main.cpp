// qvr-card: the QVR ZORVA card from the command line, for machines without a
// desktop and for scripts: status, program, check, history and metrics. A
// new command is a row of CommandTable (command_line.cpp), its function, its
// case in Run and its test.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "platform/printable_text.h"
#include "platform/signals.h"

namespace {

using namespace qvr::cli;

int Run(CommandWord command, const Invocation& i) {
  switch (command) {
    case CommandWord::Status:
      return StatusCommand(i.options, i.operands.empty() ? "" : i.operands.front());
    case CommandWord::Program:
      return RunCommand(i.options, RunKind::Program, i.operands.front());
    case CommandWord::Check:
      return RunCommand(i.options, RunKind::Check, i.operands.front());
    case CommandWord::History:
      return HistoryCommand(i.options);
    case CommandWord::Metrics:
      return MetricsCommand(i.output.value_or(""), i.operands.empty() ? "" : i.operands.front());
  }
  return ExitUsage;
}

int UsageError(const std::string& problem) {
  ErrorLines(Priority::Error, qvr::platform::PrintableText("qvr-card: " + problem) + "\nTry 'qvr-card --help'.");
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
  if (line.problem) return UsageError(*line.problem);

  qvr::platform::IgnoreBrokenPipes();
  const ChosenCommand chosen = ChooseCommand(line);
  if (chosen.problem) return UsageError(*chosen.problem);
  return Run(*chosen.command, line.invocation);
}
