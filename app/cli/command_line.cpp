/*
 * Turns the argument list into a CommandLine, then into a command row, from two constant tables.
 * OptionTable pairs each option's spelling with a setter that only records into the Invocation.
 * CommandTable gives each command its extra options, operand spelling and runner. ReadCommandLine
 * runs first and answers --help, --version and parse errors. ChooseCommand then matches the word
 * to a row and checks the line against it. HelpText builds the usage lines, the command and option
 * lists and the outcome rows from the same tables, so a new row appears in --help without further
 * code.
 */
#include "app/cli/command_line.h"

#include <string_view>

#include "platform/command_line.h"
#include "programming/run_outcome.h"

namespace qvr::cli {
namespace {

using platform::CommandLineOption;

// The options, each with what it sets.
struct CardOption {
  // How the platform parser recognises the option: long name, letter, the name of its value when
  // it takes one, and its help text.
  CommandLineOption spelling;
  // Called once for each occurrence, in the line's order, with the value the parser read; it
  // records into the Invocation and acts on nothing.
  void (*set)(Invocation& invocation, const std::string& value);
};

// Row order matters: the parser reports options by their index in Spellings(), which copies this
// table row for row, and --help lists options in this order.
constexpr CardOption OptionTable[] = {
    {.spelling = {.name = "json",
                  .letter = 'j',
                  .help = "one JSON document on standard output (for history, an array\n"
                          "of its records, newest first)"},
     .set = [](Invocation& i, const std::string&) { i.options.json = true; }},
    {.spelling = {.name = "quiet",
                  .letter = 'q',
                  .help = "no progress, and nothing on standard output but JSON;\n"
                          "errors still go to standard error"},
     .set = [](Invocation& i, const std::string&) { i.options.quiet = true; }},
    {.spelling = {.name = "force", .letter = 'f', .help = "program: an image that fails validation all the same"},
     .set = [](Invocation& i, const std::string&) { i.options.force = true; }},
    {.spelling = {.name = "dry-run",
                  .letter = 'n',
                  .help = "program, check: read and validate the image, reach the card,\n"
                          "apply the log-on rule (check) and wait for the card's lock,\n"
                          "then say what would happen; nothing is written to the card"},
     .set = [](Invocation& i, const std::string&) { i.options.dryRun = true; }},
    {.spelling = {.name = "output",
                  .letter = 'o',
                  .value = "FILE",
                  .help = "metrics: the file that the metrics replace, through a\n"
                          "temporary file beside it"},
     .set =
         [](Invocation& i, const std::string& value) {
           // The empty value is still stored; the problem surfaces only at the end of Mismatch, so
           // an unknown command or a misplaced option is reported before it.
           if (value.empty()) i.problem = "--output needs a file name";
           i.output = value;
         }},
    {.spelling = {.name = "help", .letter = 'h', .help = "this text"},
     .set = [](Invocation& i, const std::string&) { i.help = true; }},
    {.spelling = {.name = "version", .letter = 'V', .help = "the program's version"},
     .set = [](Invocation& i, const std::string&) { i.version = true; }},
};

// The options that every command takes.
constexpr std::string_view GeneralOptions = "json quiet help version";

// The operand of a command that takes at most one.
std::string FileOf(const Invocation& i) { return i.operands.empty() ? "" : i.operands.front(); }

// The commands, in the order that --help lists them; a command that does not
// write JSON says why.
struct Command {
  // `options` lists the command's extra option names in one string as platform::Names reads it;
  // `operands` is null for none, bracketed for an optional one.
  CardCommand row;
  // When set, the command refuses --json, and this text is the refusal that Mismatch returns.
  const char* noJson = nullptr;
};

// Row order fixes the order of the usage lines, the Commands list and the names in CommandsTaking.
// Metrics gets an empty output name when --output is absent, which means standard output.
constexpr Command CommandTable[] = {
    {.row = {.name = "status",
             .operands = "[FILE]",
             .help = "whether a card is reachable and by which route, the firmware\n"
                     "it runs, its card state, and whether a run marker or another\n"
                     "loader's lock is on it; with FILE, its image and the verdict\n"
                     "on the signature beside it",
             .run = [](const Invocation& i) { return StatusCommand(i.options, FileOf(i)); }}},
    {.row = {.name = "program",
             .options = "force dry-run",
             .operands = "FILE",
             .help = "program the card with the image in FILE, an S-record file or\n"
                     "an executable that carries an image; the image is validated\n"
                     "first",
             .run = [](const Invocation& i) { return RunCommand(i.options, RunKind::Program, FileOf(i)); }}},
    {.row = {.name = "check",
             .options = "dry-run",
             .operands = "FILE",
             .help = "program the card only when it does not run the image in FILE\n"
                     "(release status, version, card state 1); otherwise end\n"
                     "silently",
             .run = [](const Invocation& i) { return RunCommand(i.options, RunKind::Check, FileOf(i)); }}},
    {.row = {.name = "history",
             .help = "the programming runs of this machine, newest first (the\n"
                     "machine's history and this user's own)",
             .run = [](const Invocation& i) { return HistoryCommand(i.options); }}},
    {.row = {.name = "metrics",
             .options = "output",
             .operands = "[IMAGE]",
             .help = "the card, the firmware it runs and this machine's runs in\n"
                     "Prometheus' text format, with the image in IMAGE when one is\n"
                     "named; --output writes them whole into FILE (for the node\n"
                     "exporter's textfile folder) instead of standard output",
             .run = [](const Invocation& i) { return MetricsCommand(i.output.value_or(""), FileOf(i)); }},
     .noJson = "metrics are Prometheus text, not JSON"},
};

// Index i of the result is row i of OptionTable; ReadCommandLine relies on this to map the
// parser's item.option back to a setter.
std::vector<CommandLineOption> Spellings() {
  std::vector<CommandLineOption> spellings;
  for (const CardOption& option : OptionTable) spellings.push_back(option.spelling);
  return spellings;
}

// json, quiet, help and version go with every command; force, dry-run and output only where the
// row lists them.
bool Takes(const CardCommand& command, const CommandLineOption& option) {
  return platform::Names(GeneralOptions, option) || platform::Names(command.options, option);
}

// The operand's name without the brackets of an optional one.
std::string OperandName(const CardCommand& command) {
  const std::string_view operand = command.operands;
  // "[FILE]" has size 6, so substr(1, 4) gives "FILE"; a plain "FILE" comes back unchanged. Only
  // rows with operands reach this.
  return std::string(operand.starts_with('[') ? operand.substr(1, operand.size() - 2) : operand);
}

// Ends with the Outcomes heading because HelpText appends the outcome rows straight after it.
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
std::string CommandsTaking(const CommandLineOption& option) {
  std::vector<std::string> names;
  for (const Command& command : CommandTable)
    if (Takes(command.row, option)) names.emplace_back(command.row.name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The first thing of the command line that does not go with `command`: an
// option (in the line's order), the operands, --json.
std::optional<std::string> Mismatch(const Command& command, const CommandLine& line) {
  const CardCommand& row = command.row;
  // line.options keeps the line's order, so the first misplaced option given is the one reported.
  for (const std::size_t index : line.options) {
    const CommandLineOption& option = OptionTable[index].spelling;
    if (!Takes(row, option)) return "--" + std::string(option.name) + " goes with " + CommandsTaking(option) + " only";
  }
  const std::size_t operands = line.invocation.operands.size();
  const std::string name = row.name;
  // A leading '[' marks the operand as optional.
  const bool optional = row.operands != nullptr && row.operands[0] == '[';
  // No operands spelled allows zero, a required one exactly one, an optional one zero or one.
  if (row.operands == nullptr && operands != 0) return name + " takes no FILE";
  if (row.operands != nullptr && !optional && operands != 1) return name + " takes one " + OperandName(row);
  if (optional && operands > 1) return name + " takes at most one " + OperandName(row);
  // Checked after the operands, so `metrics --json a b` reports the operand count first.
  if (line.invocation.options.json && command.noJson != nullptr) return command.noJson;
  // Normally nullopt, which means the line fits the command.
  return line.invocation.problem;
}

}  // namespace

// Items are applied before the parser's error is looked at, so a --help or --version among them is
// answered despite a later error or a missing command word.
CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  const std::vector<CommandLineOption> spellings = Spellings();
  const platform::ParsedCommandLine parsed = platform::ParseCommandLine(args, spellings);
  CommandLine line;
  for (const platform::CommandLineItem& item : parsed.items) {
    // item.option indexes OptionTable directly because Spellings keeps its order.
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
    line.meant = parsed.meant;
    return line;
  }
  // The command word is the first operand; the word itself is checked only in ChooseCommand.
  if (parsed.operands.empty()) {
    line.problem = "no command given";
    return line;
  }
  line.word = parsed.operands.front();
  // The word is dropped, and what remains becomes the command's operands for Mismatch to count.
  line.invocation.operands.assign(parsed.operands.begin() + 1, parsed.operands.end());
  return line;
}

// Expects a line without a problem. A match returns at once, so `names` is complete only when no
// row matched, the one case where NearestName uses it.
ChosenCommand ChooseCommand(const CommandLine& line) {
  std::vector<std::string_view> names;
  for (const Command& command : CommandTable) {
    names.emplace_back(command.row.name);
    if (line.word != command.row.name) continue;
    if (auto mismatch = Mismatch(command, line)) return {.problem = std::move(mismatch)};
    return {.command = &command.row};
  }
  return {.problem = "unknown command " + line.word, .meant = platform::NearestName(line.word, names)};
}

// The same rows as Spellings, in table order, for callers outside this file.
std::vector<platform::CommandLineOption> OptionRows() { return Spellings(); }

std::string HelpText() {
  std::string text;
  for (const Command& command : CommandTable) {
    const CardCommand& row = command.row;
    // "usage: " is seven characters, so later lines are indented seven spaces to line up under the
    // first.
    text += text.empty() ? "usage: " : "       ";
    text += std::string("qvr-card [OPTIONS] ") + row.name;
    // An option with a value shows in the synopsis of the commands it goes with.
    for (const CardOption& option : OptionTable)
      if (option.spelling.TakesValue() && platform::Names(row.options, option.spelling))
        text += " [--" + std::string(option.spelling.name) + " " + option.spelling.value + "]";
    // The operand appears as spelled, brackets included.
    if (row.operands != nullptr) text += std::string(" ") + row.operands;
    text += "\n";
  }
  std::vector<platform::HelpEntry> commands;
  for (const Command& command : CommandTable) {
    const CardCommand& row = command.row;
    std::string spelling = row.name;
    // In the Commands list only a required operand follows the name; status's optional [FILE]
    // shows in its usage line alone.
    if (row.operands != nullptr && row.operands[0] != '[') spelling += std::string(" ") + row.operands;
    commands.push_back({spelling, row.help});
  }
  text += "\nCommands:\n" + platform::HelpList(commands, 16);
  text += "\nOptions:\n" + platform::OptionHelp(Spellings(), 17);
  text += HelpTail;
  // Each outcome's word padded to 21 columns, its exit code and meaning.
  for (const auto& row : OutcomeTable()) {
    if (row.meaning == nullptr) continue;  // listed with another row of its word
    std::string word = row.word;
    // A 10-character word gets 11 spaces; a word of 21 or more is left whole and pushes its
    // columns right instead of being cut.
    if (word.size() < 21) word.resize(21, ' ');
    text += "  " + word + " " + std::to_string(row.commandExitCode) + "  " + row.meaning + "\n";
  }
  return text;
}

}  // namespace qvr::cli
