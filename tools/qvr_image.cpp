// qvr-image: makes, inspects and packages firmware images without the window.
//   make  writes a valid image as an S-record file
//   info  loads a file as the loader would and reports on the image
//   pack  appends an S-record image to a copy of a program
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/image_file.h"
#include "image/firmware_image.h"
#include "image/number_text.h"
#include "image/signature.h"
#include "image/srecord.h"
#include "image/validate.h"
#include "platform/command_line.h"
#include "platform/printable_text.h"
#include "tools/image_maker.h"

namespace {

using namespace qvr;

constexpr int Valid = 0, Failed = 1, Usage = 2;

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

// The command-line options of a command as it reads them: flags, and options
// with a value (the last one given), by their spelling ("--status", "-o").
struct Options {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  std::vector<std::string> operands;
};

int Make(Options& o);
int Info(Options& o);
int Pack(Options& o);

struct Command {
  const char* name;
  const char* operands;  // the synopsis's operands after the options
  std::span<const ToolOption> options;
  int (*run)(Options& options);
};

constexpr Command Commands[] = {
    {"make", "", MakeOptions, Make},
    {"info", "FILE", {}, Info},
    {"pack", "", PackOptions, Pack},
};

// "--status", "-o": how an option is named in messages and in Options.
std::string NameOf(const platform::CommandLineOption& option) {
  return option.name != nullptr ? std::string("--") + option.name : std::string{'-', option.letter};
}

// The synopsis: each command with its options, the optional ones in
// brackets, lines broken before they grow past 90 columns.
std::string UsageText() {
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

// Text that comes from a file or the command line (file names, the loader's
// messages that quote a line of the file, an image's build texts) goes out
// with its control characters written out.
std::string Shown(const std::string& text) { return platform::PrintableText(text); }

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "qvr-image: %s\n%s", Shown(problem).c_str(), UsageText().c_str());
  return Usage;
}

int ShowHelp() {
  std::string text = UsageText() + HelpText;
  for (const Command& command : Commands) {
    if (command.options.empty()) continue;
    std::vector<platform::CommandLineOption> spellings;
    for (const ToolOption& option : command.options) spellings.push_back(option.spelling);
    text += std::string("\nOptions of ") + command.name + ":\n" + platform::OptionHelp(spellings, 24);
  }
  text += "\nOther options:\n" + platform::OptionHelp(MainOptions, 24) + HelpTail;
  std::fputs(text.c_str(), stdout);
  return Valid;
}

// Reads `args` against the command's options; an error text for anything
// else.
std::optional<std::string> Parse(const std::vector<std::string>& args, const Command& command, Options& options) {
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
std::optional<std::string> Mismatch(const Command& command, const Options& options) {
  if (*command.operands == 0 && !options.operands.empty()) return "unexpected argument " + options.operands.front();
  if (*command.operands != 0 && options.operands.size() != 1)
    return command.name + std::string(" takes one ") + command.operands;
  for (const ToolOption& option : command.options)
    if (option.needed != nullptr && !options.values.count(NameOf(option.spelling)))
      return command.name + std::string(" needs ") + option.needed;
  return std::nullopt;
}

int Make(Options& o) {
  tool::ImageSpec spec;
  if (o.values.count("--status")) {
    const auto status = ParseNumber(o.values["--status"], 255);
    if (!status) return UsageError("--status takes a number from 0 to 255");
    spec.status = static_cast<std::uint8_t>(*status);
  }
  // --version with a value is the firmware version's former spelling.
  if (o.values.count("--firmware-version") && o.values.count("--version"))
    return UsageError("--firmware-version and --version name the same version: give one");
  const auto firmware = o.values.count("--version") ? o.values.find("--version") : o.values.find("--firmware-version");
  if (firmware != o.values.end()) {
    const auto version = ParseVersionText(firmware->second);
    if (!version) return UsageError(firmware->first + " takes MAJOR.MINOR.PATCH, each from 0 to 255");
    spec.major = version->major;
    spec.minor = version->minor;
    spec.patch = version->patch;
  }
  if (o.values.count("--date")) spec.date = o.values["--date"];
  if (o.values.count("--time")) spec.time = o.values["--time"];
  if (o.values.count("--size")) {
    const auto size = ParseNumber(o.values["--size"], 0xFFFFFFFF);
    if (!size) return UsageError("--size takes a number of bytes");
    spec.size = *size;
  }
  if (o.values.count("--seed")) {
    const auto seed = ParseNumber(o.values["--seed"], 0xFFFFFFFF);
    if (!seed) return UsageError("--seed takes a number");
    spec.seed = *seed;
  }
  spec.kernel = o.flags["--kernel"];
  spec.kernelCopy = o.flags["--kernel-copy"];
  if (auto refused = tool::CheckSpec(spec)) return UsageError(*refused);

  if (const auto error = tool::WriteSRecordFile(o.values["-o"], spec)) {
    std::fprintf(stderr, "qvr-image: %s\n", Shown(*error).c_str());
    return Failed;
  }
  return Valid;
}

int Info(Options& o) {
  const std::string& path = o.operands.front();

  const ImageFileResult file = ReadImageFile(path);
  if (file.outcome == ImageFileOutcome::NoImageCarried) {
    std::printf("source: a program that carries no image\n");
    return Failed;
  }
  if (file.source == ImageFileSource::CarriedImage) {
    std::printf("source: carried image (trailer length 0x%X, record offset 0x%X)\n", file.trailer.length,
                file.trailer.recordOffset);
    if (file.outcome == ImageFileOutcome::TrailerDoesNotFit) {
      std::printf("trailer does not fit the file or the image buffer: the loader takes <%s> as carrying no image\n",
                  Shown(path).c_str());
      return Failed;
    }
    if (file.outcome == ImageFileOutcome::NoRecord) {
      std::fputs(Shown(file.message).c_str(), stdout);
      return Failed;
    }
  } else {
    if (file.opened) std::printf("source: S-record file\n");
    if (file.outcome == ImageFileOutcome::LoadFailed) {
      if (file.opened) std::printf("loaded length: 0x%X (%u bytes)\n", TheImage.LoadedLength, TheImage.LoadedLength);
      std::fputs(Shown(file.message).c_str(), stdout);
      return Failed;
    }
  }

  const auto message = ValidateImage();
  const std::uint32_t record = *TheImage.CurrentRecord;
  const RecordVersion v = RecordVersionAt(record);
  std::printf("loaded length: 0x%X (%u bytes)\n", TheImage.LoadedLength, TheImage.LoadedLength);
  std::printf("record: 0x%X\n", record);
  std::printf("status: %s (%u)\n", StatusName(v.status), v.status);
  std::printf("version: %s\n", VersionText(v.major, v.minor, v.patch).c_str());
  std::printf("build: %s", Shown(BuildText(RecordDateText(record), RecordTimeText(record))).c_str());
  if (message) {
    std::fputs(Shown(*message).c_str(), stdout);
    return Failed;
  }
  // The signature beside the file, against this machine's trusted keys.
  std::vector<std::string> keyProblems;
  const SignatureCheck signature = CheckMachineSignature(path, keyProblems);
  for (const std::string& problem : keyProblems)
    std::fprintf(stderr, "qvr-image: trusted key left out: %s\n", Shown(problem).c_str());
  std::printf("signature: %s", VerdictOf(signature.verdict).word);
  if (signature.verdict != SignatureVerdict::Unsigned) std::printf(" (%s)", Shown(SignatureText(signature)).c_str());
  std::printf("\n");
  if (signature.verdict == SignatureVerdict::Signed)
    std::printf("trusted comment: %s\n", Shown(signature.trustedComment).c_str());
  std::puts("valid");
  return Valid;
}

int Pack(Options& o) {
  TheImage.LoadedLength = 0;
  ClearImage();
  if (auto message = LoadSRecordFile(o.values["--image"])) {
    std::fputs(Shown(*message).c_str(), stdout);
    return Failed;
  }
  if (auto message = ValidateImage()) {
    std::fputs(Shown(*message).c_str(), stdout);
    if (!o.flags["--force"]) return Failed;
    std::puts("packing all the same (--force)");
  }
  const std::vector<std::uint8_t> image(TheImage.Data.begin(), TheImage.Data.begin() + TheImage.LoadedLength);
  if (const auto error = tool::PackImage(o.values["--onto"], image, ApplicationRecordOffset, o.values["-o"])) {
    std::fprintf(stderr, "qvr-image: %s\n", Shown(*error).c_str());
    return Failed;
  }
  std::printf("packed 0x%X image bytes onto <%s> as <%s>\n", TheImage.LoadedLength, Shown(o.values["--onto"]).c_str(),
              Shown(o.values["-o"]).c_str());
  return Valid;
}

}  // namespace

int main(int argc, char** argv) {
  // Options before the command word; the command reads its own.
  const platform::ParsedCommandLine line =
      platform::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), MainOptions, true);
  if (line.error) return UsageError(*line.error);
  if (!line.items.empty() && std::string_view(MainOptions[line.items.front().option].name) == "version") {
    std::printf("qvr-image %s\n", QVR_VERSION);
    return Valid;
  }
  if (!line.items.empty()) return ShowHelp();
  if (line.operands.empty()) return UsageError("no command given");
  const std::string& command = line.operands.front();
  const std::vector<std::string> rest(line.operands.begin() + 1, line.operands.end());
  if (command == "help") return ShowHelp();
  for (const Command& row : Commands) {
    if (command != row.name) continue;
    Options options;
    if (auto problem = Parse(rest, row, options)) return UsageError(*problem);
    if (options.flags["--help"]) return ShowHelp();
    if (auto problem = Mismatch(row, options)) return UsageError(*problem);
    return row.run(options);
  }
  return UsageError("unknown command " + command);
}
