// qvr-card program FILE and qvr-card check FILE: the image read and
// validated, the card reached and locked, then the run engine's run, stepped
// every 100 ms as the window steps it. check first applies the log-on rule
// and ends silently when the card runs the image.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/card_runs_image.h"
#include "app/cli/commands.h"
#include "app/cli/run_display.h"
#include "app/image_file.h"
#include "app/startup.h"
#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/validate.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "programming/json_text.h"
#include "programming/run_engine.h"

namespace qvr::cli {
namespace {

constexpr auto StepInterval = std::chrono::milliseconds(100);

// Outcomes as the JSON report names them.
constexpr const char* OutcomeProgrammed = "programmed";
constexpr const char* OutcomeUpToDate = "up_to_date";
constexpr const char* OutcomeFailed = "failed";
constexpr const char* OutcomeNoRestart = "no_restart";
constexpr const char* OutcomeStopped = "stopped";
constexpr const char* OutcomeUnreadable = "unreadable_image";
constexpr const char* OutcomeInvalid = "invalid_image";
constexpr const char* OutcomeNoCard = "no_card";
constexpr const char* OutcomeCardBusy = "card_busy";

// Messages that come while a run is under way, from the worker's thread
// (its failure "box") or from the engine (the history's notice), shown by
// the run loop between two steps.
std::mutex messagesMutex;
std::vector<std::string> pendingMessages;
std::optional<std::string> lastWorkerMessage;

void QueueMessage(const std::string& line) {
  std::lock_guard lock(messagesMutex);
  pendingMessages.push_back(line);
}

std::vector<std::string> TakeMessages() {
  std::lock_guard lock(messagesMutex);
  return std::exchange(pendingMessages, {});
}

// No window here: a box of the worker becomes a line on standard error.
int AnswerBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  {
    std::lock_guard lock(messagesMutex);
    lastWorkerMessage = text;
  }
  QueueMessage(caption + ": " + text);
  return platform::OffersCancel(flags) ? platform::IdCancel : platform::IdOk;
}

void QueueNotice(const std::string& text) { QueueMessage("qvr-card: " + text); }

// What the command found and did, for its last words and its JSON object.
struct Report {
  const char* command = "program";
  std::string file;
  std::optional<std::string> source;
  std::optional<std::string> image;  // JSON of the image's record
  std::optional<bool> valid;
  std::optional<std::string> validation;
  bool forced = false;
  std::optional<std::string> route;
  std::optional<std::uint32_t> firmwareBefore, firmwareAfter;
  std::optional<std::int32_t> blocks, totalBlocks;
  const char* outcome = OutcomeFailed;
  std::string text;
  std::optional<std::int64_t> durationMs;
  int exitCode = ExitUsage;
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
                             JsonMember("route", JsonOptional(Quoted(r.route))),
                             JsonMember("firmware_before", JsonOptional(Firmware(r.firmwareBefore))),
                             JsonMember("firmware_after", JsonOptional(Firmware(r.firmwareAfter))),
                             JsonMember("blocks", JsonOptional(Numbered(r.blocks))),
                             JsonMember("total_blocks", JsonOptional(Numbered(r.totalBlocks))),
                             JsonMember("outcome", JsonString(r.outcome)),
                             JsonMember("text", JsonString(r.text)),
                             JsonMember("worker_message", JsonOptional(Quoted(workerMessage))),
                             JsonMember("duration_ms", JsonOptional(Numbered(r.durationMs))),
                             JsonMember("exit_code", JsonNumber(r.exitCode)),
                         })
                  .c_str());
}

// The command's end: the JSON object, or the error on standard error.
int Finish(const Options& options, Report& r, const char* outcome, int exitCode, const std::string& text) {
  r.outcome = outcome;
  r.exitCode = exitCode;
  r.text = text;
  if (options.json) {
    PrintJson(r);
  } else {
    std::string line = "qvr-card: " + text;
    if (line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), stderr);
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
  for (const auto& line : TakeMessages()) ShowRunMessage(display, line);
}

// The run itself, from BeginRun to its end; Ctrl-C is held while the worker
// is past its first block, and ends the run as failed once it may.
RunReport DriveRun(RunDisplay& display, bool& stopped, std::int32_t& totalBlocks) {
  platform::CatchInterrupts();
  RunReport report = BeginRun();
  totalBlocks = report.TotalBlocks;
  ShowRunReport(display, report);
  bool heldNoticeShown = false;
  while (!report.Ended) {
    std::this_thread::sleep_for(StepInterval);
    if (platform::InterruptRequested()) {
      RunReport stop = StopRun();
      if (stop.Ended) {
        stopped = true;
        report = stop;
        break;
      }
      if (!heldNoticeShown) {
        QueueMessage("qvr-card: the card is being programmed; the run stops once the worker has sent its end command");
        heldNoticeShown = true;
      }
    }
    report = StepRun();
    if (!report.Ended) totalBlocks = report.TotalBlocks;
    ShowMessages(display);
    ShowRunReport(display, report);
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

  const ImageFileResult read = ReadImageFile(file);
  if (read.outcome != ImageFileOutcome::Loaded) {
    if (read.opened) r.source = read.source == ImageFileSource::CarriedImage ? "carried image" : "S-record file";
    return Finish(options, r, OutcomeUnreadable, ExitUsage, UnreadableText(file, read));
  }
  r.source = read.source == ImageFileSource::CarriedImage ? "carried image" : "S-record file";
  r.image = VersionJson(RecordVersionAt(*TheImage.CurrentRecord));
  if (auto message = Validate()) {
    r.valid = false;
    r.validation = Chomped(*message);
    if (kind == RunKind::Check || !options.force)
      return Finish(options, r, OutcomeInvalid, ExitUsage, file + ": " + *r.validation);
    r.forced = true;
    if (!options.json && !options.quiet)
      std::fprintf(stderr, "qvr-card: %s: %s; programming all the same (--force)\n", file.c_str(),
                   r.validation->c_str());
  } else {
    r.valid = true;
  }
  if (IsImageEmpty()) return Finish(options, r, OutcomeInvalid, ExitUsage, "No Code is loaded!");

  if (!ConnectCard()) return Finish(options, r, OutcomeNoCard, ExitNoCard, "No PCI Card present");
  r.route = CardRoute();

  // Another loader's run on this card: let it end, then look afresh.
  const RunLimits limits = StartupRunLimits();
  TheRunSettings.AnswerLimit = limits.answer;
  TheRunSettings.RestartLimit = limits.restart;
  TheRunSettings.Front = CommandLineFront;
  TheRunSettings.Notice = QueueNotice;
  const auto busy = [&] {
    if (!options.quiet && !options.json) std::fputs(WaitingForCardText, stderr);
  };
  if (LockCardWaiting(LockWaitLimit(), busy) == platform::LockAttempt::Busy)
    return Finish(options, r, OutcomeCardBusy, ExitCardBusy, CardBusyText);

  r.firmwareBefore = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  if (kind == RunKind::Check && CardRunsImage(*TheImage.CurrentRecord)) {
    UnlockCard();
    r.outcome = OutcomeUpToDate;
    r.exitCode = ExitSuccess;
    r.firmwareAfter = r.firmwareBefore;
    r.text = "The card runs " + FirmwareText(*r.firmwareBefore);
    if (options.json) PrintJson(r);
    return ExitSuccess;
  }

  // No window in this program: the worker's boxes become lines here, for as
  // long as the process lives (a worker left to itself may still show one).
  platform::SetMessageBoxResponder(AnswerBox);
  RunDisplay display = MakeRunDisplay(options.quiet);
  bool stopped = false;
  std::int32_t totalBlocks = 0;
  const RunReport report = DriveRun(display, stopped, totalBlocks);

  const bool programmed = report.State == RunState::Programmed;
  const bool back = ReadInterfaceWord(InterfaceHeader::Magic) == ImageMagic;
  r.firmwareAfter = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  r.blocks = TheRun.BlocksSent;
  r.totalBlocks = totalBlocks;
  r.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - TheRun.BeganSteady)
          .count();
  r.text = report.Comment;
  r.exitCode = programmed ? ExitSuccess : ExitRunFailed;
  r.outcome = programmed                        ? OutcomeProgrammed
              : stopped                         ? OutcomeStopped
              : report.Comment == NoRestartText ? OutcomeNoRestart
                                                : OutcomeFailed;
  if (options.json) {
    PrintJson(r);
  } else if (!options.quiet || !programmed) {
    const std::string card =
        back ? "the card runs " + FirmwareText(*r.firmwareAfter) : std::string("the card's firmware is not back");
    std::fprintf(options.quiet ? stderr : stdout, "%s: %s\n", report.Comment.c_str(), card.c_str());
  }
  if (stopped) {
    // A worker still on its first block was left to itself: the process
    // ends without waiting for it, as the window's does.
    std::fflush(nullptr);
    std::_Exit(r.exitCode);
  }
  return r.exitCode;
}

}  // namespace qvr::cli
