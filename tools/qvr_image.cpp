// qvr-image: makes, inspects and packages firmware images without the window.
//   make  writes a valid image as an S-record file
//   info  loads a file as the loader would and reports on the image
//   pack  appends an S-record image to a copy of a program
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/image_file.h"
#include "image/firmware_image.h"
#include "image/number_text.h"
#include "image/srecord.h"
#include "image/validate.h"
#include "platform/command_line.h"
#include "platform/printable_text.h"
#include "tools/image_maker.h"

namespace {

using namespace qvr;

constexpr int Valid = 0, Failed = 1, Usage = 2;

const char UsageText[] =
    "usage: qvr-image make [--status N] [--firmware-version MAJOR.MINOR.PATCH] [--date TEXT]\n"
    "                      [--time TEXT] [--kernel] [--kernel-copy] [--size BYTES] [--seed N]\n"
    "                      -o OUT.q37\n"
    "       qvr-image info FILE\n"
    "       qvr-image pack --image FILE.q37 --onto PROGRAM -o OUT [--force]\n"
    "       qvr-image --help | --version\n";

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
    "       Refuses an image that fails validation unless --force.\n"
    "\n"
    "Every command also takes --help. Exit status 2 for bad arguments.\n"
    "qvr-image --version shows the program's version.\n";

// Text that comes from a file or the command line (file names, the loader's
// messages that quote a line of the file, an image's build texts) goes out
// with its control characters written out.
std::string Shown(const std::string& text) { return platform::PrintableText(text); }

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "qvr-image: %s\n%s", Shown(problem).c_str(), UsageText);
  return Usage;
}

int ShowHelp() {
  std::printf("%s%s", UsageText, HelpText);
  return Valid;
}

// Command-line options of one subcommand: flags, and options with a value
// (the last one given), by their spelling ("--status", "-o").
struct Options {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  std::vector<std::string> operands;
};

// Reads `args` against the subcommand's `table`; an error text for anything
// else. Every subcommand takes --help.
std::optional<std::string> Parse(const std::vector<std::string>& args, std::vector<platform::CommandLineOption> table,
                                 Options& options) {
  table.push_back({"help"});
  const platform::ParsedCommandLine line = platform::ParseCommandLine(args, table);
  if (line.error) return line.error;
  for (const platform::CommandLineItem& item : line.items) {
    const platform::CommandLineOption& option = table[item.option];
    const std::string name = option.name != nullptr ? std::string("--") + option.name : std::string{'-', option.letter};
    if (option.takesValue) {
      options.values[name] = item.value;
    } else {
      options.flags[name] = true;
    }
  }
  options.operands = line.operands;
  return std::nullopt;
}

constexpr platform::CommandLineOption Output{nullptr, true, 'o'};

int Make(const std::vector<std::string>& args) {
  Options o;
  if (auto e = Parse(args,
                     {{"status", true},
                      {"firmware-version", true},
                      {"version", true},
                      {"date", true},
                      {"time", true},
                      {"size", true},
                      {"seed", true},
                      {"kernel"},
                      {"kernel-copy"},
                      Output},
                     o))
    return UsageError(*e);
  if (o.flags["--help"]) return ShowHelp();
  if (!o.operands.empty()) return UsageError("unexpected argument " + o.operands.front());
  if (!o.values.count("-o")) return UsageError("make needs -o OUT");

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

int Info(const std::vector<std::string>& args) {
  Options o;
  if (auto e = Parse(args, {}, o)) return UsageError(*e);
  if (o.flags["--help"]) return ShowHelp();
  if (o.operands.size() != 1) return UsageError("info takes one FILE");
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
  std::puts("valid");
  return Valid;
}

int Pack(const std::vector<std::string>& args) {
  Options o;
  if (auto e = Parse(args, {{"image", true}, {"onto", true}, Output, {"force"}}, o)) return UsageError(*e);
  if (o.flags["--help"]) return ShowHelp();
  if (!o.operands.empty()) return UsageError("unexpected argument " + o.operands.front());
  for (const char* needed : {"--image", "--onto", "-o"})
    if (!o.values.count(needed)) return UsageError(std::string("pack needs ") + needed);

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
  constexpr platform::CommandLineOption Options[] = {{"help", false, 'h'}, {"version"}};
  const platform::ParsedCommandLine line =
      platform::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), Options, true);
  if (line.error) return UsageError(*line.error);
  if (!line.items.empty() && line.items.front().option == 1) {
    std::printf("qvr-image %s\n", QVR_VERSION);
    return Valid;
  }
  if (!line.items.empty()) return ShowHelp();
  if (line.operands.empty()) return UsageError("no command given");
  const std::string& command = line.operands.front();
  const std::vector<std::string> rest(line.operands.begin() + 1, line.operands.end());
  if (command == "help") return ShowHelp();
  if (command == "make") return Make(rest);
  if (command == "info") return Info(rest);
  if (command == "pack") return Pack(rest);
  return UsageError("unknown command " + command);
}
