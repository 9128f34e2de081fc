/*
 * Runs qvr-image's three commands and returns the exit status. Info and pack load an image into
 * the shared TheImage buffer and then call ValidateImage, which reads that buffer, so loading
 * always comes before validating. Make reads its options into a spec and writes an S-record file
 * through the image maker. Output uses the statuses 0 for valid or done, 1 for a load, validation
 * or write failure, and 2 for bad arguments; text from files or the command line passes through
 * Shown first.
 */
#include "tools/image_commands.h"

#include <cstdio>
#include <vector>

#include "app/image_file.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "image/srecord.h"
#include "image/validate.h"
#include "platform/command_line.h"
#include "platform/printable_text.h"
#include "tools/image_maker.h"

namespace qvr::tool {
namespace {

// Text that comes from a file or the command line (file names, the loader's
// messages that quote a line of the file, an image's build texts) goes out
// with its control characters written out.
std::string Shown(const std::string& text) { return platform::PrintableText(text); }

// The value of an option that the command needs (reading the command line
// made sure that it was given).
std::string ValueOf(const ImageOptions& options, const char* name) {
  const auto found = options.values.find(name);
  // An absent option gives an empty string.
  return found != options.values.end() ? found->second : "";
}

}  // namespace

int UsageError(const std::string& problem, const std::optional<std::string>& meant) {
  // The problem goes out before the suggestion and the synopsis.
  std::fprintf(stderr, "qvr-image: %s\n", Shown(problem).c_str());
  if (meant) std::fprintf(stderr, "%s\n", platform::DidYouMean(*meant).c_str());
  std::fputs(ImageUsageText().c_str(), stderr);
  return ExitUsage;
}

int MakeCommand(const ImageOptions& o) {
  const ImageRequest request = ReadMakeOptions(o);
  // A bad make option counts as bad arguments (exit status 2); only a write failure gives
  // ExitFailed.
  if (request.problem) return UsageError(*request.problem);

  if (const auto error = WriteSRecordFile(ValueOf(o, "-o"), request.spec)) {
    std::fprintf(stderr, "qvr-image: %s\n", Shown(*error).c_str());
    return ExitFailed;
  }
  return ExitValid;
}

int InfoCommand(const ImageOptions& o) {
  // Mismatch has already required exactly one operand, so front() has an element.
  const std::string& path = o.operands.front();

  const ImageFileResult file = ReadImageFile(path);
  // A program with no image stops here before any other report.
  if (file.outcome == ImageFileOutcome::NoImageCarried) {
    std::printf("source: a program that carries no image\n");
    return ExitFailed;
  }
  if (file.source == ImageFileSource::CarriedImage) {
    std::printf("source: carried image (trailer length 0x%X, record offset 0x%X)\n", file.trailer.length,
                file.trailer.recordOffset);
    // For a carried image the trailer's length and offset are printed before the reasons it could
    // fail to load.
    if (file.outcome == ImageFileOutcome::TrailerDoesNotFit) {
      std::printf("trailer does not fit the file or the image buffer: the loader takes <%s> as carrying no image\n",
                  Shown(path).c_str());
      return ExitFailed;
    }
    if (file.outcome == ImageFileOutcome::NoRecord) {
      std::fputs(Shown(file.message).c_str(), stdout);
      return ExitFailed;
    }
  } else {
    if (file.opened) std::printf("source: S-record file\n");
    if (file.outcome == ImageFileOutcome::LoadFailed) {
      // The length is printed only when the file could be opened.
      if (file.opened) std::printf("loaded length: 0x%X (%u bytes)\n", TheImage.LoadedLength, TheImage.LoadedLength);
      std::fputs(Shown(file.message).c_str(), stdout);
      return ExitFailed;
    }
  }

  // Validation runs first, but the record's fields are printed before its result, so an invalid
  // image is still described.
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
    return ExitFailed;
  }
  // The signature beside the file, against this machine's trusted keys.
  std::vector<std::string> keyProblems;
  // The signature is checked only for an image that validated; problems with the trusted keys are
  // warnings and do not change the exit status.
  const SignatureCheck signature = CheckMachineSignature(path, keyProblems);
  for (const std::string& problem : keyProblems)
    std::fprintf(stderr, "qvr-image: trusted key left out: %s\n", Shown(problem).c_str());
  std::printf("signature: %s", VerdictOf(signature.verdict).word);
  if (signature.verdict != SignatureVerdict::Unsigned) std::printf(" (%s)", Shown(SignatureText(signature)).c_str());
  std::printf("\n");
  if (signature.verdict == SignatureVerdict::Signed)
    std::printf("trusted comment: %s\n", Shown(signature.trustedComment).c_str());
  std::puts("valid");
  return ExitValid;
}

int PackCommand(const ImageOptions& o) {
  // TheImage is shared, so it is emptied before the load, and no earlier contents reach the packed
  // bytes.
  TheImage.LoadedLength = 0;
  ClearImage();
  if (auto message = LoadSRecordFile(ValueOf(o, "--image"))) {
    std::fputs(Shown(*message).c_str(), stdout);
    return ExitFailed;
  }
  if (auto message = ValidateImage()) {
    std::fputs(Shown(*message).c_str(), stdout);
    // Without --force a validation failure ends the command; with it the image is packed anyway
    // after the message.
    if (!o.flags.count("--force")) return ExitFailed;
    std::puts("packing all the same (--force)");
  }
  // Only the loaded bytes are appended, not the whole buffer.
  const std::vector<std::uint8_t> image(TheImage.Data.begin(), TheImage.Data.begin() + TheImage.LoadedLength);
  // The trailer records the application record's offset.
  if (const auto error = PackImage(ValueOf(o, "--onto"), image, ApplicationRecordOffset, ValueOf(o, "-o"))) {
    std::fprintf(stderr, "qvr-image: %s\n", Shown(*error).c_str());
    return ExitFailed;
  }
  std::printf("packed 0x%X image bytes onto <%s> as <%s>\n", TheImage.LoadedLength, Shown(ValueOf(o, "--onto")).c_str(),
              Shown(ValueOf(o, "-o")).c_str());
  return ExitValid;
}

}  // namespace qvr::tool
