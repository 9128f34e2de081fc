// qvr-card: the QVR ZORVA card from the command line, for machines without a
// desktop and for scripts: status, program, check, history and metrics. A
// new command is a row of CommandTable, its function and its test.
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "platform/command_line.h"
#include "platform/printable_text.h"
#include "platform/signals.h"
#include "programming/run_outcome.h"
#ifdef _WIN32
#include "programming/linked_interface_library.h"
#include "programming/run_engine.h"
#endif

namespace {

using namespace qvr::cli;
using qvr::platform::CommandLineOption;

// What the command line asks for, as the command reads it.
struct Invocation {
  Options options;
  std::optional<std::string> output;  // --output
  std::vector<std::string> operands;  // after the command word
  bool help = false;
  bool version = false;
  std::optional<std::string> problem;  // a value the option refuses
};

// The options, each with what it sets.
struct CardOption {
  CommandLineOption spelling;
  void (*set)(Invocation& invocation, const std::string& value);
};

constexpr CardOption OptionTable[] = {
    {{"json", 'j', nullptr,
      "one JSON document on standard output (for history, an array\n"
      "of its records, newest first)"},
     [](Invocation& i, const std::string&) { i.options.json = true; }},
    {{"quiet", 'q', nullptr,
      "no progress, and nothing on standard output but JSON;\n"
      "errors still go to standard error"},
     [](Invocation& i, const std::string&) { i.options.quiet = true; }},
    {{"force", 'f', nullptr, "program: an image that fails validation all the same"},
     [](Invocation& i, const std::string&) { i.options.force = true; }},
    {{"dry-run", 'n', nullptr,
      "program, check: read and validate the image, reach the card,\n"
      "apply the log-on rule (check) and wait for the card's lock,\n"
      "then say what would happen; nothing is written to the card"},
     [](Invocation& i, const std::string&) { i.options.dryRun = true; }},
    {{"output", 'o', "FILE",
      "metrics: the file that the metrics replace, through a\n"
      "temporary file beside it"},
     [](Invocation& i, const std::string& value) {
       if (value.empty()) i.problem = "--output needs a file name";
       i.output = value;
     }},
    {{"help", 'h', nullptr, "this text"}, [](Invocation& i, const std::string&) { i.help = true; }},
    {{"version", 'V', nullptr, "the program's version"}, [](Invocation& i, const std::string&) { i.version = true; }},
};

// The commands. The options that not every command takes name the commands
// they go with by their letters; --json goes with every command that writes
// JSON.
struct Command {
  const char* name;
  const char* operand;  // "FILE"; nullptr for none
  bool operandOptional;
  const char* help;
  int (*run)(const Invocation& invocation);
  std::string_view options;      // the letters of the options it takes besides -j, -q, -h and -V
  const char* noJson = nullptr;  // why --json does not go with it; nullptr when it does
};

const std::string& Operand(const Invocation& i) { return i.operands.front(); }

constexpr Command CommandTable[] = {
    {"status", "FILE", true,
     "whether a card is reachable and by which route, the firmware\n"
     "it runs, its card state, and whether a run marker or another\n"
     "loader's lock is on it; with FILE, its image and the verdict\n"
     "on the signature beside it",
     [](const Invocation& i) { return StatusCommand(i.options, i.operands.empty() ? "" : Operand(i)); }, ""},
    {"program", "FILE", false,
     "program the card with the image in FILE, an S-record file or\n"
     "an executable that carries an image; the image is validated\n"
     "first",
     [](const Invocation& i) { return RunCommand(i.options, RunKind::Program, Operand(i)); }, "fn"},
    {"check", "FILE", false,
     "program the card only when it does not run the image in FILE\n"
     "(release status, version, card state 1); otherwise end\n"
     "silently",
     [](const Invocation& i) { return RunCommand(i.options, RunKind::Check, Operand(i)); }, "n"},
    {"history", nullptr, false,
     "the programming runs of this machine, newest first (the\n"
     "machine's history and this user's own)",
     [](const Invocation& i) { return HistoryCommand(i.options); }, ""},
    {"metrics", "IMAGE", true,
     "the card, the firmware it runs and this machine's runs in\n"
     "Prometheus' text format, with the image in IMAGE when one is\n"
     "named; --output writes them whole into FILE (for the node\n"
     "exporter's textfile folder) instead of standard output",
     [](const Invocation& i) { return MetricsCommand(i.output.value_or(""), i.operands.empty() ? "" : Operand(i)); },
     "o", "metrics are Prometheus text, not JSON"},
};

constexpr std::string_view GeneralOptions = "jqhV";

std::vector<CommandLineOption> Spellings() {
  std::vector<CommandLineOption> spellings;
  for (const CardOption& option : OptionTable) spellings.push_back(option.spelling);
  return spellings;
}

bool Takes(const Command& command, char letter) {
  return GeneralOptions.find(letter) != std::string_view::npos ||
         command.options.find(letter) != std::string_view::npos;
}

constexpr const char* HelpTail =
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
  std::string text;
  for (const Command& command : CommandTable) {
    text += text.empty() ? "usage: " : "       ";
    text += std::string("qvr-card [OPTIONS] ") + command.name;
    // An option with a value shows in the synopsis of the commands it goes with.
    for (const CardOption& option : OptionTable)
      if (option.spelling.TakesValue() && command.options.find(option.spelling.letter) != std::string_view::npos)
        text += " [--" + std::string(option.spelling.name) + " " + option.spelling.value + "]";
    if (command.operand != nullptr)
      text += command.operandOptional ? std::string(" [") + command.operand + "]" : std::string(" ") + command.operand;
    text += "\n";
  }
  std::vector<qvr::platform::HelpEntry> commands;
  for (const Command& command : CommandTable) {
    std::string spelling = command.name;
    if (command.operand != nullptr && !command.operandOptional) spelling += std::string(" ") + command.operand;
    commands.push_back({spelling, command.help});
  }
  text += "\nCommands:\n" + qvr::platform::HelpList(commands, 16);
  text += "\nOptions:\n" + qvr::platform::OptionHelp(Spellings(), 17);
  text += HelpTail;
  std::fputs(text.c_str(), stdout);
  for (const auto& row : qvr::OutcomeTable()) {
    if (row.meaning == nullptr) continue;  // listed with another row of its word
    std::printf("  %-21s %d  %s\n", row.word, row.commandExitCode, row.meaning);
  }
}

int UsageError(const std::string& problem) {
  ErrorLines(Priority::Error, qvr::platform::PrintableText("qvr-card: " + problem) + "\nTry 'qvr-card --help'.");
  return ExitUsage;
}

// "program and check", "metrics": the commands that take the option.
std::string CommandsTaking(char letter) {
  std::vector<std::string> names;
  for (const Command& command : CommandTable)
    if (Takes(command, letter)) names.emplace_back(command.name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The first thing of the command line that does not go with `command`: an
// option (in the line's order), the operands, --json.
std::optional<std::string> Mismatch(const Command& command, const Invocation& invocation,
                                    const std::vector<qvr::platform::CommandLineItem>& items) {
  for (const qvr::platform::CommandLineItem& item : items) {
    const CommandLineOption& option = OptionTable[item.option].spelling;
    if (!Takes(command, option.letter))
      return "--" + std::string(option.name) + " goes with " + CommandsTaking(option.letter) + " only";
  }
  const std::size_t operands = invocation.operands.size();
  const std::string name = command.name;
  if (command.operand == nullptr && operands != 0) return name + " takes no FILE";
  if (command.operand != nullptr && !command.operandOptional && operands != 1)
    return name + " takes one " + command.operand;
  if (command.operandOptional && operands > 1) return name + " takes at most one " + command.operand;
  if (invocation.options.json && command.noJson != nullptr) return command.noJson;
  return invocation.problem;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<CommandLineOption> spellings = Spellings();
  const qvr::platform::ParsedCommandLine line =
      qvr::platform::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), spellings);
  // The options are taken in their order: --help or --version before a
  // problem on the line is answered all the same.
  Invocation invocation;
  for (const qvr::platform::CommandLineItem& item : line.items) {
    OptionTable[item.option].set(invocation, item.value);
    if (invocation.help) {
      PrintHelp();
      return ExitSuccess;
    }
    if (invocation.version) {
      std::printf("qvr-card %s\n", QVR_VERSION);
      return ExitSuccess;
    }
  }
  if (line.error) {
    // A value problem has always read "option --output needs a value" here.
    const bool unknown = line.error->starts_with("unknown ");
    return UsageError(unknown ? *line.error : "option " + *line.error);
  }
  if (line.operands.empty()) return UsageError("no command given");
  const std::string& word = line.operands.front();
  invocation.operands.assign(line.operands.begin() + 1, line.operands.end());

  qvr::platform::IgnoreBrokenPipes();
#ifdef _WIN32
  // The card's interface library came with the program.
  qvr::TheRunSettings.library = qvr::LinkedInterfaceLibrary();
#endif
  for (const Command& command : CommandTable) {
    if (word != command.name) continue;
    if (const auto mismatch = Mismatch(command, invocation, line.items)) return UsageError(*mismatch);
    return command.run(invocation);
  }
  return UsageError("unknown command " + word);
}
