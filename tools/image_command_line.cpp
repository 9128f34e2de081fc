/*
 * Turns qvr-image's argument list into an ImageCommandLine in two passes: the program's own
 * options up to the command word, then the command's options, read against a table built from the
 * option rows that its Commands row names. A parsed command is then checked for its operand count
 * and its needed options. The Options and Commands tables also produce the usage synopsis and the
 * --help text, so a new option needs a row in Options and its name or key in a command's options
 * string. ReadMakeOptions later turns make's values into an ImageSpec. Nothing here prints or runs
 * a command.
 */
#include "tools/image_command_line.h"

#include <iterator>
#include <string_view>

#include "image/number_text.h"
#include "platform/command_line.h"
#include "tools/image_commands.h"

namespace qvr::tool {
namespace {

// An option of a command, and for one that the command needs, how the
// message about its absence names it. Where two commands' options share a
// spelling (-o), each has a name of its own that the command rows know it by.
struct ToolOption {
  // The command-line row itself: a long name or a letter, the value placeholder if it takes one,
  // and help text (a row without help is left out of the synopsis).
  platform::CommandLineOption spelling;
  // Non-null marks the option as one the command needs: Mismatch reports its absence with this
  // text, and the synopsis shows it without brackets.
  const char* needed = nullptr;
  // When set, a command's options string must name the row by this key rather than by its
  // spelling, which keeps make's -o and pack's -o apart.
  const char* key = nullptr;
};

// The options of the commands, in the order that their help lists them.
constexpr ToolOption Options[] = {
    {.spelling = {.name = "status", .value = "N", .help = "the release status byte, 0 to 255"}},
    {.spelling = {.name = "firmware-version",
                  .value = "MAJOR.MINOR.PATCH",
                  .help = "the firmware version, each part 0 to 255"}},
    // The firmware version's former spelling (the help of make speaks of it).
    {.spelling = {.name = "version", .value = "MAJOR.MINOR.PATCH"}},
    {.spelling = {.name = "date", .value = "TEXT", .help = "the record's build date text"}},
    {.spelling = {.name = "time", .value = "TEXT", .help = "the record's build time text"}},
    {.spelling = {.name = "kernel", .help = "a kernel with its record at 0x1000"}},
    {.spelling = {.name = "kernel-copy", .help = "with --kernel, the kernel's copy after the application"}},
    {.spelling = {.name = "size", .value = "BYTES", .help = "the application's length"}},
    {.spelling = {.name = "seed", .value = "N", .help = "the seed of the image's contents"}},
    {.spelling = {.letter = 'o', .value = "OUT.q37", .help = "the file to write"},
     .needed = "-o OUT",
     .key = "image-out"},
    {.spelling = {.name = "image", .value = "FILE.q37", .help = "the S-record image to append"}, .needed = "--image"},
    {.spelling = {.name = "onto", .value = "PROGRAM", .help = "the program it is appended to"}, .needed = "--onto"},
    {.spelling = {.letter = 'o', .value = "OUT", .help = "the file to write"}, .needed = "-o", .key = "program-out"},
    {.spelling = {.name = "force", .help = "an image that fails validation all the same"}},
};

// Before the command word; every command also takes --help.
constexpr platform::CommandLineOption MainOptions[] = {
    {.name = "help", .letter = 'h', .help = "this text (after a command: --help)"},
    {.name = "version", .help = "before any command: the program's version"},
};
// Appended to every command's table in Parse, so each command accepts --help without listing it.
constexpr platform::CommandLineOption CommandHelp{.name = "help"};

// Each row's options string names rows of Options by long name or key; OptionsOf returns them in
// the Options table's order, not this string's.
constexpr ImageCommand Commands[] = {
    {.name = "make",
     .options = "status firmware-version version date time kernel kernel-copy size seed image-out",
     .help = "Writes a valid firmware image as an S-record file: application record\n"
             "at 0x8000; with --kernel a kernel record at 0x1000 (kernel 0..0x4000);\n"
             "with --kernel-copy also the kernel copy after the application.\n"
             "Defaults: --status 4 --firmware-version 1.0.0 --date 'Dec 11 2026'\n"
             "--time 12:00:00 --size 0x10000 (application length) --seed 1.\n"
             "--version with a value is --firmware-version.\n"
             "Numbers may be decimal or 0x-prefixed hexadecimal.",
     .run = MakeCommand},
    {.name = "info",
     .operands = "FILE",
     .help = "Loads FILE as the loader would (an S-record file, or a file that\n"
             "carries an image after its own bytes), validates it and reports.\n"
             "Exit status 0 for a valid image, 1 for a load or validation failure.",
     .run = InfoCommand},
    {.name = "pack",
     .options = "image onto program-out force",
     .help = "Writes OUT = PROGRAM's bytes (without any image it carries), the\n"
             "image loaded from FILE.q37 and its trailer; keeps PROGRAM's run bit.\n"
             "Refuses an image that fails validation unless --force.",
     .run = PackCommand},
};

// Whether the command takes the option.
bool Takes(const ImageCommand& command, const ToolOption& option) {
  // A keyed row matches only by its key, so for pack the -o row keyed program-out matches while
  // the image-out row, with the same spelling, does not.
  return option.key != nullptr ? platform::Names(command.options, {.name = option.key})
                               : platform::Names(command.options, option.spelling);
}

// The options of a command, in the table's order.
std::vector<ToolOption> OptionsOf(const ImageCommand& command) {
  std::vector<ToolOption> options;
  // Options is walked in table order, which fixes the order of the parse table, the synopsis, the
  // help and the needed-option checks.
  for (const ToolOption& option : Options)
    if (Takes(command, option)) options.push_back(option);
  return options;
}

// "--status", "-o": how an option is named in messages and in ImageOptions.
std::string NameOf(const platform::CommandLineOption& option) {
  // Long names get two dashes and letters one, so both -o rows are stored as "-o", the name
  // MakeCommand and PackCommand look up.
  return option.name != nullptr ? std::string("--") + option.name : std::string{'-', option.letter};
}

// Appended after every part of --help, following the list of the program's own options.
const char HelpTail[] =
    "\n"
    "Every command also takes --help. Exit status 2 for bad arguments.\n"
    "qvr-image --version shows the program's version.\n";

// Reads `args` against the command's options into `result`; false, with the
// problem (and the option that an unknown one was likely meant to be) in
// `result`, for anything else.
bool Parse(const std::vector<std::string>& args, const ImageCommand& command, ImageCommandLine& result) {
  ImageOptions& options = result.options;
  // The parse table holds only this command's rows, so an option that belongs to another command
  // is reported as unknown.
  std::vector<platform::CommandLineOption> table;
  for (const ToolOption& option : OptionsOf(command)) table.push_back(option.spelling);
  table.push_back(CommandHelp);
  const platform::ParsedCommandLine line = platform::ParseCommandLine(args, table);
  if (line.error) {
    result.problem = line.error;
    result.meant = line.meant;
    return false;
  }
  for (const platform::CommandLineItem& item : line.items) {
    // item.option indexes the table built above, not Options.
    const platform::CommandLineOption& option = table[item.option];
    if (option.TakesValue()) {
      // Values are keyed by spelling, so a repeated option overwrites the earlier one and the last
      // one given wins.
      options.values[NameOf(option)] = item.value;
    } else {
      options.flags[NameOf(option)] = true;
    }
  }
  // Operands are only collected here; Mismatch judges their count.
  options.operands = line.operands;
  return true;
}

// What the command line lacks or has too much for `command`.
std::optional<std::string> Mismatch(const ImageCommand& command, const ImageOptions& options) {
  // A command that declares no operands rejects any, for example "make x" gives "unexpected
  // argument x".
  if (command.operands == nullptr && !options.operands.empty())
    return "unexpected argument " + options.operands.front();
  // A declared operand must appear exactly once: "info a b" and a bare "info" both give "info
  // takes one FILE".
  if (command.operands != nullptr && options.operands.size() != 1)
    return command.name + std::string(" takes one ") + command.operands;
  // Needed options are checked in table order and only the first missing one is reported, so pack
  // with neither option gives "pack needs --image".
  for (const ToolOption& option : OptionsOf(command))
    if (option.needed != nullptr && !options.values.count(NameOf(option.spelling)))
      return command.name + std::string(" needs ") + option.needed;
  return std::nullopt;
}

}  // namespace

// Each step may end the reading early: a parse problem, --version, help, a missing or unknown
// command word, or a command's own problem, with the command's row kept in result.command.
ImageCommandLine ReadImageCommandLine(const std::vector<std::string>& args) {
  ImageCommandLine result;
  // Options before the command word; the command reads its own.
  const platform::ParsedCommandLine line = platform::ParseCommandLine(args, MainOptions, true);
  if (line.error) {
    result.problem = line.error;
    result.meant = line.meant;
    return result;
  }
  // --version wins when it is the first option given, before any help.
  if (!line.items.empty() && std::string_view(MainOptions[line.items.front().option].name) == "version") {
    result.version = true;
    return result;
  }
  // The only other main option is help, so any remaining option means help.
  result.help = !line.items.empty();
  if (result.help) return result;
  if (line.operands.empty()) {
    result.problem = "no command given";
    return result;
  }
  const std::string& command = line.operands.front();
  // Everything after the command word goes to the command's own Parse.
  const std::vector<std::string> rest(line.operands.begin() + 1, line.operands.end());
  // "help" as the command word also asks for help.
  result.help = command == "help";
  if (result.help) return result;
  // The list of names for a near-match suggestion starts with "help"; it is complete only once the
  // loop has passed every row, which is the one case that uses it.
  std::vector<std::string_view> names{"help"};
  for (const ImageCommand& row : Commands) {
    names.emplace_back(row.name);
    if (command != row.name) continue;
    // The row is recorded before parsing, so a parse problem still reports which command it was
    // for.
    result.command = &row;
    if (!Parse(rest, row, result)) return result;
    // Mismatch is skipped for --help, so "pack --help" gives help even without the options pack
    // needs.
    if (result.options.flags.count("--help")) {
      result.help = true;
    } else {
      result.problem = Mismatch(row, result.options);
    }
    return result;
  }
  result.problem = "unknown command " + command;
  result.meant = platform::NearestName(command, names);
  return result;
}

// Only options that were given change the spec; the rest keep ImageSpec's defaults. The first bad
// value ends the reading with its problem, and CheckSpec judges the spec as a whole at the end.
ImageRequest ReadMakeOptions(const ImageOptions& options) {
  const auto& values = options.values;
  // Points at the stored value, or null when the option was not given.
  const auto given = [&values](const char* name) -> const std::string* {
    const auto found = values.find(name);
    return found != values.end() ? &found->second : nullptr;
  };
  ImageRequest request;
  ImageSpec& spec = request.spec;
  // Records the problem and returns the request as it stands, so each refusal ends the function.
  const auto refused = [&request](std::string problem) {
    request.problem = std::move(problem);
    return request;
  };
  if (const std::string* text = given("--status")) {
    // A value that ParseNumber rejects with 255 as its bound is refused, per the message, so "256"
    // is refused.
    const auto status = ParseNumber(*text, 255);
    if (!status) return refused("--status takes a number from 0 to 255");
    spec.status = static_cast<std::uint8_t>(*status);
  }
  // --version with a value is the firmware version's former spelling.
  if (given("--firmware-version") && given("--version"))
    return refused("--firmware-version and --version name the same version: give one");
  // Whichever spelling was given is read, and the error message names that same spelling.
  const char* versionName = given("--version") ? "--version" : "--firmware-version";
  if (const std::string* text = given(versionName)) {
    const auto version = ParseVersionText(*text);
    if (!version) return refused(std::string(versionName) + " takes MAJOR.MINOR.PATCH, each from 0 to 255");
    spec.major = version->major;
    spec.minor = version->minor;
    spec.patch = version->patch;
  }
  if (const std::string* text = given("--date")) spec.date = *text;
  if (const std::string* text = given("--time")) spec.time = *text;
  if (const std::string* text = given("--size")) {
    // The bound is the largest 32-bit value; CheckSpec then holds the size to its valid range.
    const auto size = ParseNumber(*text, 0xFFFFFFFF);
    if (!size) return refused("--size takes a number of bytes");
    spec.size = *size;
  }
  if (const std::string* text = given("--seed")) {
    const auto seed = ParseNumber(*text, 0xFFFFFFFF);
    if (!seed) return refused("--seed takes a number");
    spec.seed = *seed;
  }
  // Flags are only ever stored as true, so presence alone sets them.
  spec.kernel = options.flags.count("--kernel") != 0;
  spec.kernelCopy = options.flags.count("--kernel-copy") != 0;
  // Range rules such as the size limits are left to CheckSpec, which produces the problem text.
  request.problem = CheckSpec(spec);
  return request;
}

// The synopsis: each command with its options, the optional ones in
// brackets, lines broken before they grow past 90 columns.
std::string ImageUsageText() {
  std::string text;
  for (const ImageCommand& command : Commands) {
    // The first command's line begins with "usage: " and later ones with seven spaces of the same
    // width, so command names line up.
    std::string line = (text.empty() ? "usage: " : "       ") + std::string("qvr-image ") + command.name;
    // Wrapped words go one column past the command name: "usage: qvr-image make" is 21 characters,
    // so continuation lines start at column 22.
    const std::string indent(line.size() + 1, ' ');
    std::vector<std::string> words;
    for (const ToolOption& option : OptionsOf(command))
      if (option.spelling.help != nullptr)
        words.push_back(option.needed != nullptr ? platform::OptionSpelling(option.spelling)
                                                 : "[" + platform::OptionSpelling(option.spelling) + "]");
    if (command.operands != nullptr) words.emplace_back(command.operands);
    for (const std::string& word : words) {
      // A word that would push the line past 90 columns starts a new indented line instead.
      if (line.size() + 1 + word.size() > 90) {
        text += line + "\n";
        line = indent + word;
      } else {
        line += " " + word;
      }
    }
    text += line + "\n";
  }
  return text + "       qvr-image --help | --version\n";
}

// Both -o rows and both version rows appear, since every command's options and the main options
// are all included.
std::vector<platform::CommandLineOption> OptionRows() {
  std::vector<platform::CommandLineOption> rows;
  for (const ToolOption& option : Options) rows.push_back(option.spelling);
  rows.insert(rows.end(), std::begin(MainOptions), std::end(MainOptions));
  return rows;
}

std::string ImageHelpText() {
  // Each command's word at the margin, its text from column 7 on.
  std::vector<platform::HelpEntry> commands;
  for (const ImageCommand& command : Commands) commands.push_back({command.name, command.help});
  // The usage comes first, then each command's help text, placed from column 7.
  std::string text = ImageUsageText() + "\n" + platform::HelpList(commands, 7, 0);
  for (const ImageCommand& command : Commands) {
    // info has no options of its own, so it gets no options section.
    if (command.options.empty()) continue;
    std::vector<platform::CommandLineOption> spellings;
    for (const ToolOption& option : OptionsOf(command)) spellings.push_back(option.spelling);
    // The option descriptions start at column 24.
    text += std::string("\nOptions of ") + command.name + ":\n" + platform::OptionHelp(spellings, 24);
  }
  return text + "\nOther options:\n" + platform::OptionHelp(MainOptions, 24) + HelpTail;
}

}  // namespace qvr::tool
