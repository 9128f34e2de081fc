#include "app/startup.h"

#include <cstdio>

#include "app/card_runs_image.h"
#include "app/image_signature.h"
#include "app/run_limits.h"
#include "app/run_mode.h"
#include "app/window_module.h"
#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "image/carried_image.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "image/validate.h"
#include "platform/executable_path.h"
#include "platform/message_box.h"
#include "platform/printable_text.h"
#include "programming/run_engine.h"
#include "programming/run_history.h"

namespace qvr {
namespace {

constexpr std::uint32_t StartupBoxFlags = platform::MbServiceNotification;

StartupDecision End(StartupOutcome outcome, int exitCode) { return {outcome, exitCode}; }

// The start-up's decision, taken while this loader holds the card.
StartupDecision DecideLocked(const std::string& executablePath, int parameterCount, const RunLimits& limits) {
  TheCard.MappingName = MappingNameFromEnvironment();
  if (ConnectInterface() != StatusOk) {
    // The box stays the design's; why the card is out of reach goes to the
    // log of whoever started the loader.
    if (!TheCard.Refusal.empty())
      std::fprintf(stderr, "qvrload: %s\n", platform::PrintableText(TheCard.Refusal, false).c_str());
    platform::ShowMessageBox("No PCI Card present", "no PCI Card", StartupBoxFlags);
    return End(StartupOutcome::NoCard, 0);
  }
  // Another loader's run on this card: let it end, then look afresh.
  if (LockCardWaiting(LockWaitLimit(limits), [] { std::fputs(WaitingForCardText, stderr); }) ==
      platform::LockAttempt::Busy) {
    std::fputs(CardBusyStartupText, stderr);
    return End(StartupOutcome::CardBusy, 1);
  }

  ResetImage();
  const CarriedImageResult carried = ReadCarriedImage(executablePath);
  if (carried.outcome == CarriedImageOutcome::CannotOpen) {
    platform::ShowMessageBox("Can't re-open own file", "Logic Error", StartupBoxFlags);
    return End(StartupOutcome::CannotOpenOwnFile, 1);
  }
  // A trailer whose length or record offset does not fit counts as no image;
  // one whose record offset points at no record is refused as invalid.
  if (carried.outcome == CarriedImageOutcome::NoRecord) {
    platform::ShowMessageBox(carried.message, "Image Error", StartupBoxFlags);
    return End(StartupOutcome::InvalidImage, 1);
  }
  CarriesImage = carried.outcome == CarriedImageOutcome::Loaded;

  if (CarriesImage && carried.trailer.recordOffset == ApplicationRecordOffset) {
    if (auto message = ValidateImage()) {
      platform::ShowMessageBox(*message, "Image Error", StartupBoxFlags);
      return End(StartupOutcome::InvalidImage, 1);
    }
  }

  if (!TheImage.CurrentRecord) {
    ProgramNow = false;
    AutoClose = false;
  } else if (!CardRunsImage(*TheImage.CurrentRecord)) {
    ProgramNow = true;
    AutoClose = true;
  } else if (parameterCount > 0) {
    return End(StartupOutcome::UpToDate, 0);
  } else {
    ProgramNow = false;
    AutoClose = RecordVersionAt(*TheImage.CurrentRecord).status >= 3;
  }
  // Only now, with a window to come: the silent end above costs nothing more.
  TheImageSignature = {};
  if (CarriesImage) {
    const SignatureDecision signature = DecideSignature(executablePath, parameterCount > 0, "qvrload");
    TheImageSignature = signature.check;
    if (ProgramNow && signature.refused) {
      ProgramNow = false;
      const std::string text = OutcomeText(RunOutcome::SignatureRefused, signature.refusal);
      if (auto problem = RecordRefusedRun(WindowFront, RecordVersionAt(*TheImage.CurrentRecord),
                                          ReadInterfaceWord(InterfaceHeader::FirmwareVersion), signature.refusal))
        std::fprintf(stderr, "qvrload: %s\n", problem->c_str());
      platform::ShowMessageBox(text, "Signature Refused", StartupBoxFlags);
      return End(StartupOutcome::SignatureRefused, 1);
    }
  }
  return End(StartupOutcome::Window, 0);
}

}  // namespace

StartupDecision DecideStartup(const std::string& executablePath, int parameterCount, const RunLimits& limits) {
  const StartupDecision decision = DecideLocked(executablePath, parameterCount, limits);
  if (decision.outcome != StartupOutcome::Window || !ProgramNow) {
    // No run starts now to file what a loader that died in its run on this
    // card left pending (a run does it before its first block): file it here.
    if (auto problem = FileInterruptedRuns()) std::fprintf(stderr, "qvrload: %s\n", problem->c_str());
    UnlockCard();
  }
  return decision;
}

int RunStartup(int argc, char** argv, const InterfaceLibrary& library) {
#ifndef _WIN32
  UseWindowModuleBoxes();
#endif
  const WindowRunInputs runs{.library = library, .limits = RunLimitsFromEnvironment()};
  const StartupDecision decision = DecideStartup(platform::OwnExecutablePath(), argc > 1 ? argc - 1 : 0, runs.limits);
  if (decision.outcome != StartupOutcome::Window) return decision.exitCode;

  const bool headless = !platform::HaveDisplay();
  if (headless && !ProgramNow && !AutoClose) {
    std::fputs(NoDisplayText, stderr);
    return 0;
  }
#ifdef _WIN32
  return RunWindow(argc, argv, headless, runs);
#else
  return RunWindowModule(argc, argv, headless, runs);
#endif
}

}  // namespace qvr
