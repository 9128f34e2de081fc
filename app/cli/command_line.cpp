#include "app/cli/command_line.h"

#include <string_view>

#include "platform/command_line.h"
#include "programming/run_outcome.h"

namespace qvr::cli {
namespace {

using platform::CommandLineOption;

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
  CommandWord word;
  const char* operand;  // "FILE"; nullptr for none
  bool operandOptional;
  const char* help;
  std::string_view options;      // the letters of the options it takes besides -j, -q, -h and -V
  const char* noJson = nullptr;  // why --json does not go with it; nullptr when it does
};

constexpr Command CommandTable[] = {
    {"status", CommandWord::Status, "FILE", true,
     "whether a card is reachable and by which route, the firmware\n"
     "it runs, its card state, and whether a run marker or another\n"
     "loader's lock is on it; with FILE, its image and the verdict\n"
     "on the signature beside it",
     ""},
    {"program", CommandWord::Program, "FILE", false,
     "program the card with the image in FILE, an S-record file or\n"
     "an executable that carries an image; the image is validated\n"
     "first",
     "fn"},
    {"check", CommandWord::Check, "FILE", false,
     "program the card only when it does not run the image in FILE\n"
     "(release status, version, card state 1); otherwise end\n"
     "silently",
     "n"},
    {"history", CommandWord::History, nullptr, false,
     "the programming runs of this machine, newest first (the\n"
     "machine's history and this user's own)",
     ""},
    {"metrics", CommandWord::Metrics, "IMAGE", true,
     "the card, the firmware it runs and this machine's runs in\n"
     "Prometheus' text format, with the image in IMAGE when one is\n"
     "named; --output writes them whole into FILE (for the node\n"
     "exporter's textfile folder) instead of standard output",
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
std::optional<std::string> Mismatch(const Command& command, const CommandLine& line) {
  for (const std::size_t index : line.options) {
    const CommandLineOption& option = OptionTable[index].spelling;
    if (!Takes(command, option.letter))
      return "--" + std::string(option.name) + " goes with " + CommandsTaking(option.letter) + " only";
  }
  const std::size_t operands = line.invocation.operands.size();
  const std::string name = command.name;
  if (command.operand == nullptr && operands != 0) return name + " takes no FILE";
  if (command.operand != nullptr && !command.operandOptional && operands != 1)
    return name + " takes one " + command.operand;
  if (command.operandOptional && operands > 1) return name + " takes at most one " + command.operand;
  if (line.invocation.options.json && command.noJson != nullptr) return command.noJson;
  return line.invocation.problem;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  const std::vector<CommandLineOption> spellings = Spellings();
  const platform::ParsedCommandLine parsed = platform::ParseCommandLine(args, spellings);
  CommandLine line;
  for (const platform::CommandLineItem& item : parsed.items) {
    OptionTable[item.option].set(line.invocation, item.value);
    line.options.push_back(item.option);
    if (line.invocation.help) {
      line.help = true;
      return line;
    }
    if (line.invocation.version) {
      line.version = true;
      return line;
    }
  }
  if (parsed.error) {
    // A value problem has always read "option --output needs a value" here.
    const bool unknown = parsed.error->starts_with("unknown ");
    line.problem = unknown ? *parsed.error : "option " + *parsed.error;
    return line;
  }
  if (parsed.operands.empty()) {
    line.problem = "no command given";
    return line;
  }
  line.word = parsed.operands.front();
  line.invocation.operands.assign(parsed.operands.begin() + 1, parsed.operands.end());
  return line;
}

ChosenCommand ChooseCommand(const CommandLine& line) {
  for (const Command& command : CommandTable) {
    if (line.word != command.name) continue;
    if (auto mismatch = Mismatch(command, line)) return {std::nullopt, std::move(mismatch)};
    return {command.word, std::nullopt};
  }
  return {std::nullopt, "unknown command " + line.word};
}

std::string HelpText() {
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
  std::vector<platform::HelpEntry> commands;
  for (const Command& command : CommandTable) {
    std::string spelling = command.name;
    if (command.operand != nullptr && !command.operandOptional) spelling += std::string(" ") + command.operand;
    commands.push_back({spelling, command.help});
  }
  text += "\nCommands:\n" + platform::HelpList(commands, 16);
  text += "\nOptions:\n" + platform::OptionHelp(Spellings(), 17);
  text += HelpTail;
  // Each outcome's word padded to 21 columns, its exit code and meaning.
  for (const auto& row : OutcomeTable()) {
    if (row.meaning == nullptr) continue;  // listed with another row of its word
    std::string word = row.word;
    if (word.size() < 21) word.resize(21, ' ');
    text += "  " + word + " " + std::to_string(row.commandExitCode) + "  " + row.meaning + "\n";
  }
  return text;
}

}  // namespace qvr::cli
