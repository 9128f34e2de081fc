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
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/card_runs_image.h"
#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "app/cli/run_display.h"
#include "app/image_file.h"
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
#include "programming/json_text.h"
#include "programming/run_engine.h"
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
// the run loop between two steps.
std::mutex messagesMutex;
std::vector<std::pair<Priority, std::string>> pendingMessages;
std::optional<std::string> lastWorkerMessage;

void QueueMessage(Priority priority, const std::string& line) {
  std::lock_guard lock(messagesMutex);
  pendingMessages.emplace_back(priority, line);
}

std::vector<std::pair<Priority, std::string>> TakeMessages() {
  std::lock_guard lock(messagesMutex);
  return std::exchange(pendingMessages, {});
}

// No window here: a box of the worker becomes a line on standard error.
int AnswerBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  {
    std::lock_guard lock(messagesMutex);
    lastWorkerMessage = text;
  }
  QueueMessage(Priority::Error, caption + ": " + text);
  return platform::OffersCancel(flags) ? platform::IdCancel : platform::IdOk;
}

void QueueNotice(const std::string& text) { QueueMessage(Priority::Notice, "qvr-card: " + text); }

// What the command found and did, for its last words and its JSON object.
struct Report {
  const char* command = "program";
  std::string file;
  std::optional<std::string> source;
  std::optional<std::string> image;  // JSON of the image's record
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
};

std::optional<std::string> Quoted(const std::optional<std::string>& text) {
  return text ? std::optional<std::string>(JsonString(*text)) : std::nullopt;
}

template <typename Number>
std::optional<std::string> Numbered(const std::optional<Number>& value) {
  return value ? std::optional<std::string>(JsonNumber(*value)) : std::nullopt;
}

std::optional<std::string> Firmware(const std::optional<std::uint32_t>& word) {
  return word ? std::optional<std::string>(FirmwareJson(*word)) : std::nullopt;
}

void PrintJson(const Report& r) {
  std::optional<std::string> workerMessage;
  {
    std::lock_guard lock(messagesMutex);
    workerMessage = lastWorkerMessage;
  }
  std::printf("%s\n",
              JsonObject({
                             JsonMember("command", JsonString(r.command)),
                             JsonMember("file", JsonString(r.file)),
                             JsonMember("source", JsonOptional(Quoted(r.source))),
                             JsonMember("image", JsonOptional(r.image)),
                             JsonMember("valid", JsonOptional(r.valid ? std::optional<std::string>(JsonBool(*r.valid))
                                                                      : std::nullopt)),
                             JsonMember("validation_message", JsonOptional(Quoted(r.validation))),
                             JsonMember("forced", JsonBool(r.forced)),
                             JsonMember("dry_run", JsonBool(r.dryRun)),
                             JsonMember("route", JsonOptional(Quoted(r.route))),
                             JsonMember("firmware_before", JsonOptional(Firmware(r.firmwareBefore))),
                             JsonMember("firmware_after", JsonOptional(Firmware(r.firmwareAfter))),
                             JsonMember("blocks", JsonOptional(Numbered(r.blocks))),
                             JsonMember("total_blocks", JsonOptional(Numbered(r.totalBlocks))),
                             JsonMember("outcome", JsonString(OutcomeOf(r.outcome).Word)),
                             JsonMember("text", JsonString(r.text)),
                             JsonMember("worker_message", JsonOptional(Quoted(workerMessage))),
                             JsonMember("duration_ms", JsonOptional(Numbered(r.durationMs))),
                             JsonMember("exit_code", JsonNumber(OutcomeOf(r.outcome).CommandExitCode)),
                         })
                  .c_str());
}

// The command's end before a run: the JSON object, or the text on standard
// error.
int Finish(const Options& options, Report& r, RunOutcome outcome, std::string_view detail = {}) {
  r.outcome = outcome;
  r.text = OutcomeText(outcome, detail);
  const int exitCode = OutcomeOf(outcome).CommandExitCode;
  if (options.json) {
    PrintJson(r);
  } else {
    ErrorLines(Priority::Error, platform::PrintableText("qvr-card: " + r.text));
  }
  return exitCode;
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
    case ImageFileOutcome::LoadFailed:
    case ImageFileOutcome::Loaded:
      break;
  }
  return Chomped(result.message);
}

// ValidateImage writes diagnostic lines ("Kernel Present" ...) to standard
// output, which carries the command's result here; the window does not show
// them either.
std::optional<std::string> Validate() {
  std::optional<std::string> message;
  platform::RunWithStandardOutputDiscarded([&] { message = ValidateImage(); });
  return message;
}

void ShowMessages(RunDisplay& display) {
  for (const auto& [priority, line] : TakeMessages()) ShowRunMessage(display, priority, line);
}

// A first Ctrl-C cuts the run short; a second one leaves at once.
RunReport Interrupt(int interrupts) {
  if (interrupts >= 2) return AbandonRun();
  const RunState state = TheRun.State;
  RunReport report = CutRunShort();
  if (!report.Ended)
    QueueMessage(Priority::Notice,
                 state == RunState::CardResetting
                     ? "qvr-card: stopping: the card is restarting, and its restart is followed (Ctrl-C again to "
                       "leave at once)"
                     : "qvr-card: stopping: no further block is sent, and the card's restart is followed (Ctrl-C "
                       "again to leave at once)");
  return report;
}

// The run itself, from BeginRun to its end.
RunReport DriveRun(RunDisplay& display, std::int32_t& totalBlocks) {
  platform::CatchInterrupts();
  RunReport report = BeginRun();
  totalBlocks = report.TotalBlocks;
  ShowRunReport(display, report);
  auto shown = Clock::now();
  RunState shownState = report.State;
  int interrupts = 0;
  while (!report.Ended) {
    std::this_thread::sleep_for(StepInterval);
    if (const int requested = platform::InterruptsRequested(); requested > interrupts) {
      interrupts = requested;
      report = Interrupt(interrupts);
      if (report.Ended) break;
    }
    report = StepRun();
    if (!report.Ended) totalBlocks = report.TotalBlocks;
    ShowMessages(display);
    if (report.NewWorker || report.State != shownState || Clock::now() - shown >= ShowInterval) {
      ShowRunReport(display, report);
      shown = Clock::now();
      shownState = report.State;
    }
  }
  ShowMessages(display);
  EndRunDisplay(display);
  return report;
}

}  // namespace

int RunCommand(const Options& options, RunKind kind, const std::string& file) {
  Report r;
  r.command = kind == RunKind::Check ? "check" : "program";
  r.file = file;
  r.dryRun = options.dryRun;

  const ImageFileResult read = ReadImageFile(file);
  if (read.outcome != ImageFileOutcome::Loaded) {
    if (read.opened) r.source = read.source == ImageFileSource::CarriedImage ? "carried image" : "S-record file";
    return Finish(options, r, RunOutcome::UnreadableImage, UnreadableText(file, read));
  }
  r.source = read.source == ImageFileSource::CarriedImage ? "carried image" : "S-record file";
  r.image = VersionJson(RecordVersionAt(*TheImage.CurrentRecord));
  if (auto message = Validate()) {
    r.valid = false;
    r.validation = Chomped(*message);
    if (kind == RunKind::Check || !options.force)
      return Finish(options, r, RunOutcome::InvalidImage, file + ": " + *r.validation);
    r.forced = true;
    if (!options.json && !options.quiet)
      ErrorLines(Priority::Notice, platform::PrintableText("qvr-card: " + file + ": " + *r.validation +
                                                           "; programming all the same (--force)"));
  } else {
    r.valid = true;
  }
  if (IsImageEmpty()) return Finish(options, r, RunOutcome::InvalidImage, "No Code is loaded!");

  if (!ConnectCard()) return Finish(options, r, RunOutcome::NoCard);
  r.route = CardRoute();

  // Another loader's run on this card: let it end, then look afresh.
  const RunLimits limits = StartupRunLimits();
  TheRunSettings.AnswerLimit = limits.answer;
  TheRunSettings.RestartLimit = limits.restart;
  TheRunSettings.Front = CommandLineFront;
  TheRunSettings.Notice = QueueNotice;
  const auto busy = [&] {
    if (!options.quiet && !options.json) ErrorLines(Priority::Notice, WaitingForCardText);
  };
  if (LockCardWaiting(LockWaitLimit(), busy) == platform::LockAttempt::Busy)
    return Finish(options, r, RunOutcome::CardBusy);

  r.firmwareBefore = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  const bool upToDate = kind == RunKind::Check && CardRunsImage(*TheImage.CurrentRecord);
  if (upToDate || options.dryRun) {
    // Nothing is written to the card: the answer is what would happen.
    UnlockCard();
    r.outcome = upToDate ? RunOutcome::UpToDate : RunOutcome::WouldProgram;
    if (upToDate) r.firmwareAfter = r.firmwareBefore;
    r.text =
        OutcomeText(r.outcome, upToDate ? FirmwareText(*r.firmwareBefore)
                                        : FirmwareText(*r.firmwareBefore) + " -> " +
                                              FirmwareText(FirmwareWord(RecordVersionAt(*TheImage.CurrentRecord))));
    if (options.json)
      PrintJson(r);
    else if (options.dryRun && !options.quiet)
      std::printf("%s\n", platform::PrintableText(r.text).c_str());
    return OutcomeOf(r.outcome).CommandExitCode;
  }

  // No window in this program: the worker's boxes become lines here, for as
  // long as the process lives (a worker left to itself may still show one).
  platform::SetMessageBoxResponder(AnswerBox);
  RunDisplay display = MakeRunDisplay(options.quiet);
  std::int32_t totalBlocks = 0;
  const RunReport report = DriveRun(display, totalBlocks);

  r.outcome = report.Outcome.value_or(RunOutcome::Interrupted);
  const bool programmed = OutcomeOf(r.outcome).Success;
  const bool back = ReadInterfaceWord(InterfaceHeader::Magic) == ImageMagic;
  r.firmwareAfter = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  r.blocks = TheRun.BlocksSent;
  r.totalBlocks = totalBlocks;
  r.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - TheRun.BeganSteady)
          .count();
  r.text = report.Comment;
  const int exitCode = OutcomeOf(r.outcome).CommandExitCode;
  if (options.json) {
    PrintJson(r);
  } else if (!options.quiet || !programmed) {
    const std::string card =
        back ? "the card runs " + FirmwareText(*r.firmwareAfter) : std::string("the card's firmware is not back");
    if (options.quiet)
      ErrorLines(Priority::Error, report.Comment + ": " + card);
    else
      std::printf("%s: %s\n", report.Comment.c_str(), card.c_str());
  }
  if (r.outcome == RunOutcome::StoppedProgramming) {
    // The worker was left to itself: the process ends without waiting for
    // it, as the window's does.
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  return exitCode;
}

}  // namespace qvr::cli
