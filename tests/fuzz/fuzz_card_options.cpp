// Reads arbitrary bytes as qvr-card's command line (arguments split at zero
// bytes): every line is the help, the version, a usage error for the user,
// or a command with exactly the operands and options that it takes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/cli/command_line.h"
#include "platform/printable_text.h"
#include "tests/fuzz/arguments.h"

namespace {

using namespace qvr::cli;

void CheckProblem(const std::string& problem) {
  if (problem.empty()) std::abort();
  (void)qvr::platform::PrintableText("qvr-card: " + problem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CommandLine line = ReadCommandLine(qvr::fuzz::Arguments(data, size));
  if (line.help || line.version) return 0;
  if (line.problem) {
    CheckProblem(*line.problem);
    return 0;
  }
  const ChosenCommand chosen = ChooseCommand(line);
  if ((chosen.command != nullptr) == chosen.problem.has_value()) std::abort();
  if (chosen.problem) {
    CheckProblem(*chosen.problem);
    return 0;
  }
  // What the command is handed: the operands it reads are there, and no
  // option it does not take.
  const Invocation& i = line.invocation;
  const std::string_view command = chosen.command->name;
  const bool runs = command == "program" || command == "check";
  if (runs && i.operands.size() != 1) std::abort();
  if (command == "history" && !i.operands.empty()) std::abort();
  if (command == "status" && i.operands.size() > 1) std::abort();
  if (command == "metrics" && (i.operands.size() > 1 || i.options.json)) std::abort();
  if (i.output && (command != "metrics" || i.output->empty())) std::abort();
  if (i.options.force && command != "program") std::abort();
  if (i.options.dryRun && !runs) std::abort();
  return 0;
}
