#include "programming/run_engine.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "platform/user_name.h"
#include "programming/run_history.h"

namespace qvr {

ProgrammingRun TheRun;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t ProgramAgainBit = 0x02;  // CardState bit 0x200, in the byte at offset 25
constexpr std::uint32_t UpToDate = 1;

void WriteRunWord() { WriteInterfaceWord(TheCard.AreaBOffset + InterfaceHeader::AreaBRunWord, 1); }

std::string ProgressText(std::int32_t done, std::int32_t total) {
  char text[64];
  std::snprintf(text, sizeof text, "%d blocks out of %d programmed", done, total);
  return text;
}

// The history's notices for this run, each said once.
void Note(const std::optional<std::string>& problem) {
  if (!problem) return;
  auto& given = TheRun.historyNotices;
  if (std::find(given.begin(), given.end(), *problem) != given.end()) return;
  given.push_back(*problem);
  TheRun.settings.notice(*problem);
}

RunRecord RecordOfRun() {
  RunRecord record;
  record.time = TheRun.began;
  record.program = TheRun.settings.front;
  record.user = platform::UserName();
  record.route = CardRoute();
  record.card = CardName();
  if (TheRun.expected) record.image = *TheRun.expected;
  record.firmwareBefore = TheRun.firmwareBefore;
  return record;
}

RunReport Report(std::string comment) {
  RunReport report;
  report.state = TheRun.state;
  report.comment = std::move(comment);
  if (TheRun.worker) {
    report.blocksDone = TheRun.worker->BlocksDone;
    report.totalBlocks = TheRun.worker->TotalBlocks;
  }
  return report;
}

// The worker of a first or a repeated run, between the two interface words.
RunReport StartWorker(const char* comment) {
  WriteRunWord();
  TheRun.worker = std::make_unique<ProgramCard>(TheRun.library, TheRun.settings.limits.answer, TheRun.settings.box);
  TheRun.state = RunState::Running;
  TheRun.lastOutcome = WorkerOutcome::Unfinished;
  WriteInterfaceWord(InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  RunReport report = Report(comment);
  report.newWorker = true;
  return report;
}

// The first worker of a run: a record left pending by a loader that ended
// in the middle of its run on this card goes into the history, and this
// run's takes its place.
RunReport StartFirstWorker() {
  Note(FileInterruptedRuns());
  RunRecord pending = RecordOfRun();
  pending.outcome = RunOutcome::Interrupted;
  pending.text = OutcomeText(RunOutcome::Interrupted);
  const PendingRecord written = SetPendingRun(pending);
  TheRun.pendingFile = written.file;
  Note(written.error);
  return StartWorker(ProgrammingText);
}

RunReport End(RunOutcome outcome, std::string_view detail = {}) {
  const std::string comment = OutcomeText(outcome, detail);
  RunRecord record = RecordOfRun();
  TheRun.firmwareAfter.reset();
  if (ReadInterfaceWord(InterfaceHeader::Magic) == ImageMagic)
    TheRun.firmwareAfter = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  record.firmwareAfter = TheRun.firmwareAfter;
  if (TheRun.worker) {
    TheRun.blocksSent += TheRun.worker->BlocksDone;
    if (outcome == RunOutcome::BlockRefused || outcome == RunOutcome::NoAnswer)
      record.failedBlock = TheRun.worker->FailedBlock.load();
  }
  record.blocks = TheRun.blocksSent;
  record.outcome = outcome;
  record.text = comment;
  record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - TheRun.beganSteady);

  TheRun.worker.reset();
  TheRun.state = OutcomeOf(outcome).success ? RunState::Programmed : RunState::Failed;
  TheRun.outcome = outcome;
  Note(AppendRunRecord(record));
  if (!TheRun.pendingFile.empty()) Note(ClearPendingRun(TheRun.pendingFile));
  TheRun.pendingFile.clear();
  UnlockCard();
  RunReport report = Report(comment);
  report.ended = true;
  report.outcome = outcome;
  return report;
}

// The card is back: it runs the image's version and calls itself up to date.
bool CardRunsExpectedImage() {
  if (ReadInterfaceWord(InterfaceHeader::CardState) != UpToDate) return false;
  if (!TheRun.expected) return true;
  return ReadInterfaceWord(InterfaceHeader::FirmwareVersion) == FirmwareWord(*TheRun.expected);
}

// How a run whose worker did not send the whole image ended; a complete one
// whose card came back otherwise than asked runs other firmware.
RunOutcome FailureOf(WorkerOutcome worker) {
  switch (worker) {
    case WorkerOutcome::Refused:
      return RunOutcome::BlockRefused;
    case WorkerOutcome::NoAnswer:
      return RunOutcome::NoAnswer;
    case WorkerOutcome::Stopped:
      return RunOutcome::Stopped;
    case WorkerOutcome::Unfinished:
    case WorkerOutcome::Complete:
      break;
  }
  return RunOutcome::WrongFirmware;
}

RunReport StepWaiting() {
  if (TryLockCard() != platform::LockAttempt::Busy) return StartFirstWorker();
  if (Clock::now() - TheRun.since >= LockWaitLimit(TheRun.settings.limits)) return End(RunOutcome::CardBusy);
  return Report(WaitingText);
}

RunReport StepResetting() {
  const bool complete = TheRun.lastOutcome == WorkerOutcome::Complete;
  if (ReadInterfaceWord(InterfaceHeader::Magic) != ImageMagic) {
    // The first fault of a run names it: a card that hung on a block does
    // not restart either.
    if (Clock::now() - TheRun.since >= TheRun.settings.limits.restart)
      return End(complete ? RunOutcome::NoRestart : FailureOf(TheRun.lastOutcome));
    return Report(ResettingText);
  }
  // The card is back; a run cut short leaves it without the whole image,
  // whatever it asks for. A stop asked for during the restart starts no
  // further run: the card, still asking, is programmed by the next check.
  if (complete && (ReadInterfaceByte(InterfaceHeader::CardStateByte) & ProgramAgainBit) != 0) {
    if (TheRun.stopRequested) return End(RunOutcome::Stopped);
    TheRun.blocksSent += TheRun.worker->BlocksDone;
    TheRun.worker.reset();
    return StartWorker(ReprogrammingText);
  }
  WriteRunWord();
  if (complete && CardRunsExpectedImage()) return End(RunOutcome::Programmed);
  return End(FailureOf(TheRun.lastOutcome));
}

// What a run is given, and what its record says of its start.
void PrepareRun(const RunSettings& settings) {
  TheRun.settings = settings;
  TheRun.expected.reset();
  if (TheImage.CurrentRecord) TheRun.expected = RecordVersionAt(*TheImage.CurrentRecord);
  TheRun.began = std::chrono::system_clock::now();
  TheRun.beganSteady = Clock::now();
  TheRun.firmwareBefore = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  TheRun.firmwareAfter.reset();
  TheRun.blocksSent = 0;
  TheRun.pendingFile.clear();
  TheRun.historyNotices.clear();
  TheRun.stopRequested = false;
}

}  // namespace

void NoticeOnStandardError(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

RunReport BeginRun(const RunSettings& settings) {
  PrepareRun(settings);
  TheRun.library = settings.library;
  if (TheRun.library.WriteInterfaceBlock == nullptr || TheRun.library.ReadInterfaceBlock == nullptr) {
    const InterfaceLibraryLoad loaded = LoadInterfaceLibrary();
    if (loaded.error) return End(RunOutcome::NoInterfaceLibrary, *loaded.error);
    TheRun.library = loaded.library;
  }
  // A connection that offers nothing to lock does not stop the run.
  if (TryLockCard() == platform::LockAttempt::Busy) {
    TheRun.state = RunState::Waiting;
    TheRun.since = Clock::now();
    return Report(WaitingText);
  }
  return StartFirstWorker();
}

RunReport RefuseRun(const RunSettings& settings, RunOutcome outcome, std::string_view detail) {
  if (RunUnderWay()) return Report({});
  PrepareRun(settings);
  Note(FileInterruptedRuns());
  return End(outcome, detail);
}

void ForgoRun(const RunSettings& settings) {
  if (RunUnderWay()) return;
  if (auto problem = FileInterruptedRuns()) settings.notice(*problem);
  UnlockCard();
}

RunReport StepRun() {
  switch (TheRun.state) {
    case RunState::Waiting:
      return StepWaiting();
    case RunState::Running: {
      ProgramCard& worker = *TheRun.worker;
      if (worker.Running) {
        RunReport report = Report({});
        report.blocksDone = worker.BlocksDone;
        report.comment = ProgressText(report.blocksDone, report.totalBlocks);
        report.closeAllowed = report.blocksDone == 0;
        return report;
      }
      TheRun.lastOutcome = worker.Outcome;
      TheRun.state = RunState::CardResetting;
      TheRun.since = Clock::now();
      return StepResetting();
    }
    case RunState::CardResetting:
      return StepResetting();
    case RunState::Idle:
    case RunState::Programmed:
    case RunState::Failed:
      break;
  }
  RunReport idle;
  idle.state = TheRun.state;
  return idle;
}

RunReport CutRunShort() {
  if (TheRun.state == RunState::Waiting) return End(RunOutcome::Stopped);
  if (!RunUnderWay()) return Report({});
  TheRun.stopRequested = true;
  if (TheRun.worker) TheRun.worker->StopRequested = true;
  return Report({});
}

RunReport AbandonRun() {
  switch (TheRun.state) {
    case RunState::Waiting:
      return End(RunOutcome::Stopped);
    case RunState::Running:
      // A worker still at work is left to itself: count what it has done.
      if (TheRun.worker->Running) {
        TheRun.blocksSent += TheRun.worker->BlocksDone;
        LeaveRun();
      }
      return End(RunOutcome::StoppedProgramming);
    case RunState::CardResetting:
      return End(RunOutcome::StoppedRestarting);
    case RunState::Idle:
    case RunState::Programmed:
    case RunState::Failed:
      break;
  }
  return Report({});
}

RunReport StopRun() {
  if (TheRun.state == RunState::Running && TheRun.worker->Running && TheRun.worker->BlocksDone > 0) {
    RunReport refused = Report({});
    refused.closeAllowed = false;
    return refused;
  }
  return AbandonRun();
}

bool RunUnderWay() {
  return TheRun.state == RunState::Waiting || TheRun.state == RunState::Running ||
         TheRun.state == RunState::CardResetting;
}

void LeaveRun() {
  if (TheRun.worker && TheRun.worker->Running) static_cast<void>(TheRun.worker.release());
}

}  // namespace qvr
