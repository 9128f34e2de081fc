// qvr-card program FILE and qvr-card check FILE: the image read and
// validated, the card reached and locked, then the run engine's run, stepped
// at a fine pace so that it takes the time of its blocks and of the card's
// restart. check first applies the log-on rule and ends silently when the
// card runs the image. --dry-run goes as far as the lock, lets it go again
// and says what would happen. Ctrl-C (or SIGTERM) stops the run at the next
// block and follows the card's restart; a second one leaves at once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/card_runs_image.h"
#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "app/cli/run_display.h"
#include "app/image_file.h"
#include "app/image_signature.h"
#include "app/run_limits.h"
#include "app/startup.h"
#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/validate.h"
#include "platform/message_box.h"
#include "platform/printable_text.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "programming/json_document.h"
#ifdef _WIN32
#include "programming/linked_interface_library.h"
#endif
#include "programming/run_engine.h"
#include "programming/run_history.h"
#include "programming/run_outcome.h"

namespace qvr::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The run is stepped this often; what a person sees, at most every
// ShowInterval (and at every change of phase).
constexpr auto StepInterval = std::chrono::milliseconds(1);
constexpr auto ShowInterval = std::chrono::milliseconds(100);

// Messages that come while a run is under way, from the worker's thread
// (its failure "box") or from the engine (the history's notice), shown by
// the run loop between two steps. Shared with the answers the run is given
// (RunSettings), which may outlive the command's own frame.
struct RunMessages {
  std::mutex mutex;
  std::vector<std::pair<Priority, std::string>> pending;
  std::optional<std::string> lastWorkerMessage;
};

void QueueMessage(RunMessages& messages, Priority priority, const std::string& line) {
  std::lock_guard lock(messages.mutex);
  messages.pending.emplace_back(priority, line);
}

std::vector<std::pair<Priority, std::string>> TakeMessages(RunMessages& messages) {
  std::lock_guard lock(messages.mutex);
  return std::exchange(messages.pending, {});
}

std::optional<std::string> LastWorkerMessage(RunMessages& messages) {
  std::lock_guard lock(messages.mutex);
  return messages.lastWorkerMessage;
}

// No window here: a box of the worker becomes a line on standard error.
int AnswerBox(RunMessages& messages, const std::string& text, const std::string& caption, std::uint32_t flags) {
  {
    std::lock_guard lock(messages.mutex);
    messages.lastWorkerMessage = text;
  }
  QueueMessage(messages, Priority::Error, caption + ": " + text);
  return platform::OffersCancel(flags) ? platform::IdCancel : platform::IdOk;
}

// The history's notice: at once where no run follows, between two steps
// during one.
void ShowNotice(const std::string& text) { ErrorLines(Priority::Notice, "qvr-card: " + text); }

// What the command found and did, for its last words and its JSON object.
struct Report {
  const char* command = "program";
  std::string file;
  std::optional<std::string> source;
  std::optional<Json> image;
  std::optional<bool> valid;
  std::optional<std::string> validation;
  bool forced = false;
  bool dryRun = false;
  std::optional<std::string> route;
  std::optional<std::uint32_t> firmwareBefore, firmwareAfter;
  std::optional<std::int32_t> blocks, totalBlocks;
  RunOutcome outcome = RunOutcome::InvalidImage;
  std::string text;
  std::optional<std::int64_t> durationMs;
  std::optional<SignatureDecision> signature;
};

// One command's run, handed from step to step.
struct RunContext {
  const Options& options;
  RunKind kind;
  const std::string& file;
  Report report;
  std::shared_ptr<RunMessages> messages = std::make_shared<RunMessages>();
  RunSettings settings{};  // what the run is given (Lock)
};

// A value that may be missing: null then.
template <typename Value>
Json OrNull(const std::optional<Value>& value) {
  return value ? Json(*value) : Json();
}

Json Firmware(const std::optional<std::uint32_t>& word) { return word ? FirmwareJson(*word) : Json(); }

// The signature beside the file and the policy it was held to.
Json SignatureJson(const std::optional<SignatureDecision>& decision) {
  if (!decision) return Json();
  const SignatureCheck& check = decision->check;
  const auto text = [](const std::string& value) { return value.empty() ? Json() : Json(value); };
  return Json{{"verdict", VerdictOf(check.verdict).word},
              {"signature_file", check.signaturePath},
              {"key_id", text(check.keyId)},
              {"key_comment", text(check.keyComment)},
              {"trusted_comment", text(check.trustedComment)},
              {"policy", platform::SignaturePolicyWord(decision->policy)}};
}

void PrintJson(RunContext& context) {
  const Report& r = context.report;
  const Json report{
      {"command", r.command},
      {"file", r.file},
      {"source", OrNull(r.source)},
      {"image", OrNull(r.image)},
      {"valid", OrNull(r.valid)},
      {"validation_message", OrNull(r.validation)},
      {"signature", SignatureJson(r.signature)},
      {"forced", r.forced},
      {"dry_run", r.dryRun},
      {"route", OrNull(r.route)},
      {"firmware_before", Firmware(r.firmwareBefore)},
      {"firmware_after", Firmware(r.firmwareAfter)},
      {"blocks", OrNull(r.blocks)},
      {"total_blocks", OrNull(r.totalBlocks)},
      {"outcome", OutcomeOf(r.outcome).word},
      {"text", r.text},
      {"worker_message", OrNull(LastWorkerMessage(*context.messages))},
      {"duration_ms", OrNull(r.durationMs)},
      {"exit_code", OutcomeOf(r.outcome).commandExitCode},
  };
  std::printf("%s\n", JsonText(report).c_str());
}

// The command's end before a run: the JSON object, or the text on standard
// error.
int Finish(RunContext& context, RunOutcome outcome, std::string_view detail = {}) {
  Report& r = context.report;
  r.outcome = outcome;
  r.text = OutcomeText(outcome, detail);
  if (context.options.json) {
    PrintJson(context);
  } else {
    ErrorLines(Priority::Error, platform::PrintableText("qvr-card: " + r.text));
  }
  return OutcomeOf(outcome).commandExitCode;
}

std::string Chomped(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The image's texts of a file that holds none the loader can use.
std::string UnreadableText(const std::string& file, const ImageFileResult& result) {
  switch (result.outcome) {
    case ImageFileOutcome::TrailerDoesNotFit:
      return file + ": its image trailer does not fit the file or the image buffer";
    case ImageFileOutcome::NoImageCarried:
      return file + ": a program that carries no image (qvr-image pack puts one onto it)";
    case ImageFileOutcome::NoRecord:
    case ImageFileOutcome::LoadFailed:
    case ImageFileOutcome::Loaded:
      break;
  }
  return Chomped(result.message);
}

// The steps before the run. Each returns the command's exit code when the
// command ends there, nothing when the next step follows.
using Step = std::optional<int> (*)(RunContext& context);

std::optional<int> ReadImage(RunContext& context) {
  Report& r = context.report;
  const ImageFileResult read = ReadImageFile(context.file);
  if (read.opened || read.outcome == ImageFileOutcome::Loaded)
    r.source = read.source == ImageFileSource::CarriedImage ? "carried image" : "S-record file";
  if (read.outcome == ImageFileOutcome::NoRecord) {
    r.valid = false;
    r.validation = Chomped(read.message);
    return Finish(context, RunOutcome::InvalidImage, context.file + ": " + *r.validation);
  }
  if (read.outcome != ImageFileOutcome::Loaded)
    return Finish(context, RunOutcome::UnreadableImage, UnreadableText(context.file, read));
  r.image = VersionJson(RecordVersionAt(*TheImage.CurrentRecord));
  return std::nullopt;
}

// ValidateImage writes diagnostic lines ("Kernel Present" ...) to standard
// output, which carries the command's result here; the window does not show
// them either.
std::optional<std::string> ValidationMessage() {
  std::optional<std::string> message;
  platform::RunWithStandardOutputDiscarded([&] { message = ValidateImage(); });
  return message;
}

// An image that fails validation ends the command, unless program --force
// takes it all the same.
std::optional<int> Validate(RunContext& context) {
  Report& r = context.report;
  const Options& options = context.options;
  if (auto message = ValidationMessage()) {
    r.valid = false;
    r.validation = Chomped(*message);
    if (context.kind == RunKind::Check || !options.force)
      return Finish(context, RunOutcome::InvalidImage, context.file + ": " + *r.validation);
    r.forced = true;
    if (!options.json && !options.quiet)
      ErrorLines(Priority::Notice, platform::PrintableText("qvr-card: " + context.file + ": " + *r.validation +
                                                           "; programming all the same (--force)"));
  } else {
    r.valid = true;
  }
  if (IsImageEmpty()) return Finish(context, RunOutcome::InvalidImage, "No Code is loaded!");
  return std::nullopt;
}

std::optional<int> Connect(RunContext& context) {
  if (!ConnectCard()) return Finish(context, RunOutcome::NoCard, TheCard.Refusal.empty() ? "" : ": " + TheCard.Refusal);
  context.report.route = CardRoute();
  return std::nullopt;
}

// The signature beside the file, held to the machine's policy: a run from a
// script or a unit (no terminal on standard input) is one that nobody
// watches. A check of a card that runs the image programs nothing, and
// refuses nothing. A refusal leaves the card alone and is recorded.
std::optional<int> CheckImageSignature(RunContext& context) {
  Report& r = context.report;
  const bool unattended = !platform::StandardInputIsTerminal();
  r.signature = DecideSignature(context.file, unattended, "qvr-card");
  if (context.kind == RunKind::Check && CardRunsImage(*TheImage.CurrentRecord)) return std::nullopt;
  // Where the policy holds runs to their signature, the run says what it found.
  if (r.signature->policy != platform::SignaturePolicy::Off && !r.signature->refused && !context.options.json &&
      !context.options.quiet)
    ErrorLines(Priority::Notice,
               platform::PrintableText("qvr-card: " + context.file + ": " + SignatureText(r.signature->check)));
  if (!r.signature->refused) return std::nullopt;
  const std::uint32_t firmware = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  r.firmwareBefore = firmware;
  r.firmwareAfter = firmware;
  if (!context.options.dryRun)
    if (auto problem = RecordRefusedRun(CommandLineFront, RecordVersionAt(*TheImage.CurrentRecord), firmware,
                                        r.signature->refusal))
      ShowNotice(*problem);
  return Finish(context, RunOutcome::SignatureRefused, r.signature->refusal);
}

// What the run is given, then the card lock: another loader's run on this
// card is let end, then the card is looked at afresh.
std::optional<int> Lock(RunContext& context) {
  RunSettings& settings = context.settings;
#ifdef _WIN32
  // The card's interface library came with the program.
  settings.library = LinkedInterfaceLibrary();
#endif
  settings.limits = RunLimitsFromEnvironment();
  settings.front = CommandLineFront;
  settings.notice = [messages = context.messages](const std::string& text) {
    QueueMessage(*messages, Priority::Notice, "qvr-card: " + text);
  };
  // No window in this program: the worker's boxes become lines here, for as
  // long as the process lives (a worker left to itself may still show one).
  settings.box = [messages = context.messages](const std::string& text, const std::string& caption,
                                               std::uint32_t flags) {
    return AnswerBox(*messages, text, caption, flags);
  };
  const auto busy = [&] {
    if (!context.options.quiet && !context.options.json) ErrorLines(Priority::Notice, WaitingForCardText);
  };
  if (LockCardWaiting(LockWaitLimit(settings.limits), busy) == platform::LockAttempt::Busy)
    return Finish(context, RunOutcome::CardBusy);
  context.report.firmwareBefore = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  return std::nullopt;
}

// check ends here when the card runs the image, and --dry-run always does.
// Nothing is written to the card: the answer is what would happen. A check
// that ends here files what a loader that died in its run on this card left
// pending, as no run will.
std::optional<int> ApplyLogOnRule(RunContext& context) {
  Report& r = context.report;
  const Options& options = context.options;
  const bool upToDate = context.kind == RunKind::Check && CardRunsImage(*TheImage.CurrentRecord);
  if (!upToDate && !options.dryRun) return std::nullopt;
  if (upToDate && !options.dryRun) {
    if (auto problem = FileInterruptedRuns()) ShowNotice(*problem);
  }
  UnlockCard();
  r.outcome = upToDate ? RunOutcome::UpToDate : RunOutcome::WouldProgram;
  if (upToDate) r.firmwareAfter = r.firmwareBefore;
  r.text =
      OutcomeText(r.outcome, upToDate ? FirmwareWordText(*r.firmwareBefore)
                                      : FirmwareWordText(*r.firmwareBefore) + " -> " +
                                            FirmwareWordText(FirmwareWord(RecordVersionAt(*TheImage.CurrentRecord))));
  if (options.json)
    PrintJson(context);
  else if (options.dryRun && !options.quiet)
    OutputLines(Priority::Notice, platform::PrintableText(r.text));
  return OutcomeOf(r.outcome).commandExitCode;
}

constexpr Step StepsBeforeRun[] = {ReadImage, Validate, Connect, CheckImageSignature, Lock, ApplyLogOnRule};

void ShowMessages(RunContext& context, RunDisplay& display) {
  for (const auto& [priority, line] : TakeMessages(*context.messages)) ShowRunMessage(display, priority, line);
}

// A first Ctrl-C cuts the run short; a second one leaves at once.
RunReport Interrupt(RunContext& context, int interrupts) {
  if (interrupts >= 2) return AbandonRun();
  const RunState state = TheRun.state;
  RunReport report = CutRunShort();
  if (!report.ended)
    QueueMessage(*context.messages, Priority::Notice,
                 state == RunState::CardResetting
                     ? "qvr-card: stopping: the card is restarting, and its restart is followed (Ctrl-C again to "
                       "leave at once)"
                     : "qvr-card: stopping: no further block is sent, and the card's restart is followed (Ctrl-C "
                       "again to leave at once)");
  return report;
}

// The run itself, from BeginRun to its end.
RunReport Run(RunContext& context) {
  RunDisplay display = MakeRunDisplay(context.options.quiet);
  platform::CatchInterrupts();
  RunReport report = BeginRun(context.settings);
  context.report.totalBlocks = report.totalBlocks;
  ShowRunReport(display, report);
  auto shown = Clock::now();
  RunState shownState = report.state;
  int interrupts = 0;
  while (!report.ended) {
    std::this_thread::sleep_for(StepInterval);
    if (const int requested = platform::InterruptsRequested(); requested > interrupts) {
      interrupts = requested;
      report = Interrupt(context, interrupts);
      if (report.ended) break;
    }
    report = StepRun();
    if (!report.ended) context.report.totalBlocks = report.totalBlocks;
    ShowMessages(context, display);
    if (report.newWorker || report.state != shownState || Clock::now() - shown >= ShowInterval) {
      ShowRunReport(display, report);
      shown = Clock::now();
      shownState = report.state;
    }
  }
  ShowMessages(context, display);
  EndRunDisplay(display);
  return report;
}

// The run's last words: the JSON object, or the outcome and the firmware
// the card runs now.
int ReportRun(RunContext& context, const RunReport& report) {
  Report& r = context.report;
  const Options& options = context.options;
  r.outcome = report.outcome.value_or(RunOutcome::Interrupted);
  const bool programmed = OutcomeOf(r.outcome).success;
  // What the card runs is known only when the run saw it back.
  r.firmwareAfter = TheRun.firmwareAfter;
  const bool back = r.firmwareAfter.has_value();
  r.blocks = TheRun.blocksSent;
  r.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - TheRun.beganSteady)
          .count();
  r.text = report.comment;
  const int exitCode = OutcomeOf(r.outcome).commandExitCode;
  if (options.json) {
    PrintJson(context);
  } else if (!options.quiet || !programmed) {
    const std::string card =
        back ? "the card runs " + FirmwareWordText(*r.firmwareAfter) : std::string("the card's firmware is not back");
    if (options.quiet)
      ErrorLines(Priority::Error, report.comment + ": " + card);
    else
      OutputLines(programmed ? Priority::Notice : Priority::Error, report.comment + ": " + card);
  }
  if (r.outcome == RunOutcome::StoppedProgramming) {
    // The worker was left to itself: the process ends without waiting for
    // it, as the window's does.
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  return exitCode;
}

}  // namespace

int RunCommand(const Options& options, RunKind kind, const std::string& file) {
  RunContext context{.options = options, .kind = kind, .file = file, .report = {}};
  context.report.command = kind == RunKind::Check ? "check" : "program";
  context.report.file = file;
  context.report.dryRun = options.dryRun;
  for (const Step step : StepsBeforeRun) {
    if (const std::optional<int> exitCode = step(context)) return *exitCode;
  }
  return ReportRun(context, Run(context));
}

}  // namespace qvr::cli
