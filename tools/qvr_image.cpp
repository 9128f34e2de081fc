// qvr-image: makes, inspects and packages firmware images without the window.
//   make  writes a valid image as an S-record file
//   info  loads a file as the loader would and reports on the image
//   pack  appends an S-record image to a copy of a program
#include <cstdio>
#include <string>
#include <vector>

#include "app/image_file.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "image/srecord.h"
#include "image/validate.h"
#include "platform/printable_text.h"
#include "tools/image_command_line.h"
#include "tools/image_maker.h"

namespace {

using namespace qvr;

constexpr int Valid = 0, Failed = 1, Usage = 2;

using Options = tool::ImageOptions;

// Text that comes from a file or the command line (file names, the loader's
// messages that quote a line of the file, an image's build texts) goes out
// with its control characters written out.
std::string Shown(const std::string& text) { return platform::PrintableText(text); }

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "qvr-image: %s\n%s", Shown(problem).c_str(), tool::ImageUsageText().c_str());
  return Usage;
}

int ShowHelp() {
  std::fputs(tool::ImageHelpText().c_str(), stdout);
  return Valid;
}

int Make(Options& o) {
  const tool::ImageRequest request = tool::ReadMakeOptions(o);
  if (request.problem) return UsageError(*request.problem);

  if (const auto error = tool::WriteSRecordFile(o.values["-o"], request.spec)) {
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
  tool::ImageCommandLine line = tool::ReadImageCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.version) {
    std::printf("qvr-image %s\n", QVR_VERSION);
    return Valid;
  }
  if (line.help) return ShowHelp();
  if (line.problem) return UsageError(*line.problem);
  switch (line.command) {
    case tool::ImageCommand::Make:
      return Make(line.options);
    case tool::ImageCommand::Info:
      return Info(line.options);
    case tool::ImageCommand::Pack:
      return Pack(line.options);
  }
  return Usage;
}
