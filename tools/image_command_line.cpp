#include "tools/image_command_line.h"

#include <span>
#include <string_view>

#include "image/number_text.h"
#include "platform/command_line.h"

namespace qvr::tool {
namespace {

// An option of a command, and for one that the command needs, how the
// message about its absence names it.
struct ToolOption {
  platform::CommandLineOption spelling;
  const char* needed = nullptr;
};

constexpr ToolOption MakeOptions[] = {
    {{"status", 0, "N", "the release status byte, 0 to 255"}},
    {{"firmware-version", 0, "MAJOR.MINOR.PATCH", "the firmware version, each part 0 to 255"}},
    // The firmware version's former spelling (the help of make speaks of it).
    {{"version", 0, "MAJOR.MINOR.PATCH"}},
    {{"date", 0, "TEXT", "the record's build date text"}},
    {{"time", 0, "TEXT", "the record's build time text"}},
    {{"kernel", 0, nullptr, "a kernel with its record at 0x1000"}},
    {{"kernel-copy", 0, nullptr, "with --kernel, the kernel's copy after the application"}},
    {{"size", 0, "BYTES", "the application's length"}},
    {{"seed", 0, "N", "the seed of the image's contents"}},
    {{nullptr, 'o', "OUT.q37", "the file to write"}, "-o OUT"},
};

constexpr ToolOption PackOptions[] = {
    {{"image", 0, "FILE.q37", "the S-record image to append"}, "--image"},
    {{"onto", 0, "PROGRAM", "the program it is appended to"}, "--onto"},
    {{nullptr, 'o', "OUT", "the file to write"}, "-o"},
    {{"force", 0, nullptr, "an image that fails validation all the same"}},
};

// Before the command word; every command also takes --help.
constexpr platform::CommandLineOption MainOptions[] = {
    {"help", 'h', nullptr, "this text (after a command: --help)"},
    {"version", 0, nullptr, "before any command: the program's version"},
};
constexpr platform::CommandLineOption CommandHelp{"help"};

struct Command {
  const char* name;
  const char* operands;  // the synopsis's operands after the options
  std::span<const ToolOption> options;
  ImageCommand command;
};

constexpr Command Commands[] = {
    {"make", "", MakeOptions, ImageCommand::Make},
    {"info", "FILE", {}, ImageCommand::Info},
    {"pack", "", PackOptions, ImageCommand::Pack},
};

// "--status", "-o": how an option is named in messages and in ImageOptions.
std::string NameOf(const platform::CommandLineOption& option) {
  return option.name != nullptr ? std::string("--") + option.name : std::string{'-', option.letter};
}

const char HelpText[] =
    "\n"
    "make   Writes a valid firmware image as an S-record file: application record\n"
    "       at 0x8000; with --kernel a kernel record at 0x1000 (kernel 0..0x4000);\n"
    "       with --kernel-copy also the kernel copy after the application.\n"
    "       Defaults: --status 4 --firmware-version 1.0.0 --date 'Dec 11 2026'\n"
    "       --time 12:00:00 --size 0x10000 (application length) --seed 1.\n"
    "       --version with a value is --firmware-version.\n"
    "       Numbers may be decimal or 0x-prefixed hexadecimal.\n"
    "info   Loads FILE as the loader would (an S-record file, or a file that\n"
    "       carries an image after its own bytes), validates it and reports.\n"
    "       Exit status 0 for a valid image, 1 for a load or validation failure.\n"
    "pack   Writes OUT = PROGRAM's bytes (without any image it carries), the\n"
    "       image loaded from FILE.q37 and its trailer; keeps PROGRAM's run bit.\n"
    "       Refuses an image that fails validation unless --force.\n";

const char HelpTail[] =
    "\n"
    "Every command also takes --help. Exit status 2 for bad arguments.\n"
    "qvr-image --version shows the program's version.\n";

// Reads `args` against the command's options; an error text for anything
// else.
std::optional<std::string> Parse(const std::vector<std::string>& args, const Command& command, ImageOptions& options) {
  std::vector<platform::CommandLineOption> table;
  for (const ToolOption& option : command.options) table.push_back(option.spelling);
  table.push_back(CommandHelp);
  const platform::ParsedCommandLine line = platform::ParseCommandLine(args, table);
  if (line.error) return line.error;
  for (const platform::CommandLineItem& item : line.items) {
    const platform::CommandLineOption& option = table[item.option];
    if (option.TakesValue()) {
      options.values[NameOf(option)] = item.value;
    } else {
      options.flags[NameOf(option)] = true;
    }
  }
  options.operands = line.operands;
  return std::nullopt;
}

// What the command line lacks or has too much for `command`.
std::optional<std::string> Mismatch(const Command& command, const ImageOptions& options) {
  if (*command.operands == 0 && !options.operands.empty()) return "unexpected argument " + options.operands.front();
  if (*command.operands != 0 && options.operands.size() != 1)
    return command.name + std::string(" takes one ") + command.operands;
  for (const ToolOption& option : command.options)
    if (option.needed != nullptr && !options.values.count(NameOf(option.spelling)))
      return command.name + std::string(" needs ") + option.needed;
  return std::nullopt;
}

}  // namespace

ImageCommandLine ReadImageCommandLine(const std::vector<std::string>& args) {
  ImageCommandLine result;
  // Options before the command word; the command reads its own.
  const platform::ParsedCommandLine line = platform::ParseCommandLine(args, MainOptions, true);
  if (line.error) {
    result.problem = line.error;
    return result;
  }
  if (!line.items.empty() && std::string_view(MainOptions[line.items.front().option].name) == "version") {
    result.version = true;
    return result;
  }
  result.help = !line.items.empty();
  if (result.help) return result;
  if (line.operands.empty()) {
    result.problem = "no command given";
    return result;
  }
  const std::string& command = line.operands.front();
  const std::vector<std::string> rest(line.operands.begin() + 1, line.operands.end());
  result.help = command == "help";
  if (result.help) return result;
  for (const Command& row : Commands) {
    if (command != row.name) continue;
    result.command = row.command;
    if (auto problem = Parse(rest, row, result.options)) {
      result.problem = std::move(problem);
    } else if (result.options.flags.count("--help")) {
      result.help = true;
    } else {
      result.problem = Mismatch(row, result.options);
    }
    return result;
  }
  result.problem = "unknown command " + command;
  return result;
}

ImageRequest ReadMakeOptions(const ImageOptions& options) {
  const auto& values = options.values;
  const auto given = [&values](const char* name) -> const std::string* {
    const auto found = values.find(name);
    return found != values.end() ? &found->second : nullptr;
  };
  ImageRequest request;
  ImageSpec& spec = request.spec;
  const auto refused = [&request](std::string problem) {
    request.problem = std::move(problem);
    return request;
  };
  if (const std::string* text = given("--status")) {
    const auto status = ParseNumber(*text, 255);
    if (!status) return refused("--status takes a number from 0 to 255");
    spec.status = static_cast<std::uint8_t>(*status);
  }
  // --version with a value is the firmware version's former spelling.
  if (given("--firmware-version") && given("--version"))
    return refused("--firmware-version and --version name the same version: give one");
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
    const auto size = ParseNumber(*text, 0xFFFFFFFF);
    if (!size) return refused("--size takes a number of bytes");
    spec.size = *size;
  }
  if (const std::string* text = given("--seed")) {
    const auto seed = ParseNumber(*text, 0xFFFFFFFF);
    if (!seed) return refused("--seed takes a number");
    spec.seed = *seed;
  }
  spec.kernel = options.flags.count("--kernel") != 0;
  spec.kernelCopy = options.flags.count("--kernel-copy") != 0;
  request.problem = CheckSpec(spec);
  return request;
}

// The synopsis: each command with its options, the optional ones in
// brackets, lines broken before they grow past 90 columns.
std::string ImageUsageText() {
  std::string text;
  for (const Command& command : Commands) {
    std::string line = (text.empty() ? "usage: " : "       ") + std::string("qvr-image ") + command.name;
    const std::string indent(line.size() + 1, ' ');
    std::vector<std::string> words;
    for (const ToolOption& option : command.options)
      if (option.spelling.help != nullptr)
        words.push_back(option.needed != nullptr ? platform::OptionSpelling(option.spelling)
                                                 : "[" + platform::OptionSpelling(option.spelling) + "]");
    if (*command.operands != 0) words.emplace_back(command.operands);
    for (const std::string& word : words) {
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

std::string ImageHelpText() {
  std::string text = ImageUsageText() + HelpText;
  for (const Command& command : Commands) {
    if (command.options.empty()) continue;
    std::vector<platform::CommandLineOption> spellings;
    for (const ToolOption& option : command.options) spellings.push_back(option.spelling);
    text += std::string("\nOptions of ") + command.name + ":\n" + platform::OptionHelp(spellings, 24);
  }
  return text + "\nOther options:\n" + platform::OptionHelp(MainOptions, 24) + HelpTail;
}

}  // namespace qvr::tool
