// qvr-card: the QVR ZORVA card from the command line, for machines without a
// desktop and for scripts: status, program, check and history.
#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "platform/printable_text.h"
#include "platform/signals.h"
#include "programming/run_outcome.h"
#ifdef _WIN32
#include "programming/linked_interface_library.h"
#include "programming/run_engine.h"
#endif

namespace {

using namespace qvr::cli;

constexpr const char* HelpText =
    "usage: qvr-card [OPTIONS] status\n"
    "       qvr-card [OPTIONS] program FILE\n"
    "       qvr-card [OPTIONS] check FILE\n"
    "       qvr-card [OPTIONS] history\n"
    "       qvr-card [OPTIONS] metrics [--output FILE] [IMAGE]\n"
    "\n"
    "Commands:\n"
    "  status        whether a card is reachable and by which route, the firmware\n"
    "                it runs, its card state, and whether a run marker or another\n"
    "                loader's lock is on it\n"
    "  program FILE  program the card with the image in FILE, an S-record file or\n"
    "                an executable that carries an image; the image is validated\n"
    "                first\n"
    "  check FILE    program the card only when it does not run the image in FILE\n"
    "                (release status, version, card state 1); otherwise end\n"
    "                silently\n"
    "  history       the programming runs of this machine, newest first (the\n"
    "                machine's history and this user's own)\n"
    "  metrics       the card, the firmware it runs and this machine's runs in\n"
    "                Prometheus' text format, with the image in IMAGE when one is\n"
    "                named; --output writes them whole into FILE (for the node\n"
    "                exporter's textfile folder) instead of standard output\n"
    "\n"
    "Options:\n"
    "  -j, --json     one JSON document on standard output (for history, an array\n"
    "                 of its records, newest first)\n"
    "  -q, --quiet    no progress, and nothing on standard output but JSON;\n"
    "                 errors still go to standard error\n"
    "  -f, --force    program: an image that fails validation all the same\n"
    "  -n, --dry-run  program, check: read and validate the image, reach the card,\n"
    "                 apply the log-on rule (check) and wait for the card's lock,\n"
    "                 then say what would happen; nothing is written to the card\n"
    "  -o, --output FILE\n"
    "                 metrics: the file that the metrics replace, through a\n"
    "                 temporary file beside it\n"
    "  -h, --help     this text\n"
    "  -V, --version  the program's version\n"
    "\n"
    "Exit codes:\n"
    "  0  success, or nothing to do\n"
    "  1  the run failed, or the card did not restart\n"
    "  2  usage, an unreadable or invalid image, or an output that cannot be\n"
    "     written\n"
    "  3  no card\n"
    "  4  another run holds the card past the wait limit\n"
    "\n"
    "Ctrl-C (or SIGTERM) during a run sends no further block: the card restarts\n"
    "and the run ends as stopped, with the firmware the card then runs. A second\n"
    "Ctrl-C leaves at once. See qvr-card(1).\n"
    "\n"
    "Outcomes (the \"outcome\" of --json and of the history, and the exit code):\n";

void PrintHelp() {
  std::fputs(HelpText, stdout);
  for (const auto& row : qvr::OutcomeTable()) {
    if (row.meaning == nullptr) continue;  // listed with another row of its word
    std::printf("  %-21s %d  %s\n", row.word, row.commandExitCode, row.meaning);
  }
}

int UsageError(const std::string& problem) {
  ErrorLines(Priority::Error, qvr::platform::PrintableText("qvr-card: " + problem) + "\nTry 'qvr-card --help'.");
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  static const option longOptions[] = {
      {"json", no_argument, nullptr, 'j'},         {"quiet", no_argument, nullptr, 'q'},
      {"force", no_argument, nullptr, 'f'},        {"dry-run", no_argument, nullptr, 'n'},
      {"output", required_argument, nullptr, 'o'}, {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
  };
  Options options;
  std::optional<std::string> output;
  opterr = 0;
  for (;;) {
    const int option = getopt_long(argc, argv, ":jqfno:hV", longOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'j':
        options.json = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'f':
        options.force = true;
        break;
      case 'n':
        options.dryRun = true;
        break;
      case 'o':
        output = optarg;
        break;
      case 'h':
        PrintHelp();
        return ExitSuccess;
      case 'V':
        std::printf("qvr-card %s\n", QVR_VERSION);
        return ExitSuccess;
      case ':':
        return UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        return UsageError(optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                                      : std::string("unknown option ") + argv[optind - 1]);
    }
  }
  const std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) return UsageError("no command given");
  const std::string& command = operands.front();
  const std::size_t files = operands.size() - 1;

  qvr::platform::IgnoreBrokenPipes();
#ifdef _WIN32
  // The card's interface library came with the program.
  qvr::TheRunSettings.library = qvr::LinkedInterfaceLibrary();
#endif
  if (options.dryRun && command != "program" && command != "check")
    return UsageError("--dry-run goes with program and check only");
  if (output && command != "metrics") return UsageError("--output goes with metrics only");
  if (command == "metrics") {
    if (files > 1) return UsageError("metrics takes at most one IMAGE");
    if (options.force) return UsageError("--force goes with program only");
    if (options.json) return UsageError("metrics are Prometheus text, not JSON");
    if (output && output->empty()) return UsageError("--output needs a file name");
    return MetricsCommand(output.value_or(""), files == 1 ? operands[1] : "");
  }
  if (command == "status" || command == "history") {
    if (files != 0) return UsageError(command + " takes no FILE");
    if (options.force) return UsageError("--force goes with program only");
    return command == "status" ? StatusCommand(options) : HistoryCommand(options);
  }
  if (command == "program" || command == "check") {
    if (files != 1) return UsageError(command + " takes one FILE");
    if (options.force && command == "check") return UsageError("--force goes with program only");
    return RunCommand(options, command == "check" ? RunKind::Check : RunKind::Program, operands[1]);
  }
  return UsageError("unknown command " + command);
}
