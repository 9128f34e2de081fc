// qvr-card status: whether a card is reachable and by which route, the
// firmware it runs, its card state, and whether a run marker or another
// loader's lock is on it; when the card's memory is there but cannot be
// opened, why. Only looks: nothing is written, no lock is taken.
#include <cstdio>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "app/image_file.h"
#include "app/image_signature.h"
#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/printable_text.h"
#include "platform/standard_streams.h"
#include "programming/json_document.h"
#include "programming/run_engine.h"
#include "programming/run_record.h"

namespace qvr::cli {
namespace {

// The image of `file` and the verdict on its signature, as JSON and as
// lines; nulls and nothing without a file.
struct ImageStatus {
  Json image;
  Json signature;
  std::string lines;
};

ImageStatus ReadImageStatus(const std::string& file) {
  ImageStatus status;
  if (file.empty()) return status;
  const ImageFileResult read = ReadImageFile(file);
  if (read.outcome == ImageFileOutcome::Loaded) {
    const RecordVersion version = RecordVersionAt(*TheImage.CurrentRecord);
    status.image = VersionJson(version);
    status.lines += "image: " + FirmwareWordText(FirmwareWord(version)) + "\n";
  } else {
    status.lines += "image: none that can be used\n";
  }
  // Held to the policy as a run from here would be.
  const SignatureDecision decision = DecideSignature(file, !platform::StandardInputIsTerminal(), "qvr-card");
  const SignatureCheck& check = decision.check;
  const auto text = [](const std::string& value) { return value.empty() ? Json() : Json(value); };
  status.signature = Json{{"verdict", VerdictOf(check.verdict).word},
                          {"signature_file", check.signaturePath},
                          {"key_id", text(check.keyId)},
                          {"key_comment", text(check.keyComment)},
                          {"trusted_comment", text(check.trustedComment)},
                          {"policy", platform::SignaturePolicyWord(decision.policy)}};
  status.lines += std::string("signature: ") + VerdictOf(check.verdict).word + " (" + SignatureText(check) +
                  "); policy " + platform::SignaturePolicyWord(decision.policy) +
                  (decision.refused ? ": a run would be refused\n" : "\n");
  return status;
}

}  // namespace

int StatusCommand(const Options& options, const std::string& file) {
  const ImageStatus image = ReadImageStatus(file);
  if (!ConnectCard()) {
    const std::string& reason = TheCard.Refusal;
    if (options.json) {
      const Json report{{"command", "status"},
                        {"card", false},
                        {"reason", reason.empty() ? Json(nullptr) : Json(reason)},
                        {"route", nullptr},
                        {"firmware", nullptr},
                        {"card_state", nullptr},
                        {"run_marker", nullptr},
                        {"locked_elsewhere", nullptr},
                        {"image", image.image},
                        {"signature", image.signature},
                        {"exit_code", ExitNoCard}};
      std::printf("%s\n", JsonText(report).c_str());
      return ExitNoCard;
    }
    if (!options.quiet)
      std::printf("card: none (No PCI Card present)\n%s", platform::PrintableText(image.lines).c_str());
    // A card that is there but out of this user's reach is an error to fix.
    if (!reason.empty()) ErrorLines(Priority::Error, platform::PrintableText("qvr-card: " + reason, false));
    return ExitNoCard;
  }

  const std::uint32_t firmware = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  const std::uint32_t cardState = ReadInterfaceWord(InterfaceHeader::CardState);
  const bool marker = ReadInterfaceWord(InterfaceHeader::Magic) == InterfaceHeader::MagicWhileProgramming;
  const bool locked = CardLockedElsewhere();
  if (options.json) {
    const Json report{{"command", "status"},
                      {"card", true},
                      {"reason", nullptr},
                      {"route", CardRoute()},
                      {"firmware", FirmwareJson(firmware)},
                      {"card_state", cardState},
                      {"run_marker", marker},
                      {"locked_elsewhere", locked},
                      {"image", image.image},
                      {"signature", image.signature},
                      {"exit_code", ExitSuccess}};
    std::printf("%s\n", JsonText(report).c_str());
  } else if (!options.quiet) {
    if (TheCard.MappingHandle != platform::NoSharedMemory) {
      std::printf("card: present, by the named mapping \"%s\"\n", TheCard.MappingName.c_str());
    } else {
      std::printf("card: present, by the PCI driver\n");
    }
    std::printf("firmware: %s\n", FirmwareWordText(firmware).c_str());
    std::printf("card state: 0x%08X%s\n", static_cast<unsigned>(cardState), cardState == 1 ? " (up to date)" : "");
    std::printf("run marker: %s\n", marker ? "present (a run is under way, or one was cut short)" : "none");
    std::printf("lock: %s\n", locked ? "held by another loader's run" : "free");
    std::fputs(platform::PrintableText(image.lines).c_str(), stdout);
  }
  return ExitSuccess;
}

}  // namespace qvr::cli
