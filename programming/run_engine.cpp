#include "programming/run_engine.h"

#include <cstdio>
#include <string_view>

#include "card/card_interface.h"
#include "card/card_lock.h"
#include "card/interface_header.h"
#include "platform/user_name.h"

namespace qvr {

RunSettings TheRunSettings;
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

// The history's one notice for this run.
void Note(const std::optional<std::string>& problem) {
  if (!problem || TheRun.HistoryNoticeGiven) return;
  TheRun.HistoryNoticeGiven = true;
  TheRunSettings.Notice(*problem);
}

RunRecord RecordOfRun() {
  RunRecord record;
  record.Time = TheRun.Began;
  record.Program = TheRunSettings.Front;
  record.User = platform::UserName();
  record.Route = CardRoute();
  record.Card = CardName();
  if (TheRun.Expected) record.Image = *TheRun.Expected;
  record.FirmwareBefore = TheRun.FirmwareBefore;
  return record;
}

RunReport Report(std::string comment) {
  RunReport report;
  report.State = TheRun.State;
  report.Comment = std::move(comment);
  if (TheRun.Worker) {
    report.BlocksDone = TheRun.Worker->BlocksDone;
    report.TotalBlocks = TheRun.Worker->TotalBlocks;
  }
  return report;
}

// The worker of a first or a repeated run, between the two interface words.
RunReport StartWorker(const char* comment) {
  WriteRunWord();
  TheRun.Worker = std::make_unique<ProgramCard>(TheRun.Library, TheRunSettings.AnswerLimit);
  TheRun.State = RunState::Running;
  TheRun.LastOutcome = WorkerOutcome::Unfinished;
  WriteInterfaceWord(InterfaceHeader::Magic, InterfaceHeader::MagicWhileProgramming);
  RunReport report = Report(comment);
  report.NewWorker = true;
  return report;
}

// The first worker of a run: a record left pending by a loader that ended
// in the middle of its run on this card goes into the history, and this
// run's takes its place.
RunReport StartFirstWorker() {
  Note(FileInterruptedRuns());
  RunRecord pending = RecordOfRun();
  pending.Outcome = RunOutcome::Interrupted;
  pending.Text = OutcomeText(RunOutcome::Interrupted);
  const PendingRecord written = SetPendingRun(pending);
  TheRun.PendingFile = written.File;
  Note(written.error);
  return StartWorker(ProgrammingText);
}

RunReport End(RunOutcome outcome, std::string_view detail = {}) {
  const std::string comment = OutcomeText(outcome, detail);
  RunRecord record = RecordOfRun();
  record.FirmwareAfter = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  if (TheRun.Worker) {
    TheRun.BlocksSent += TheRun.Worker->BlocksDone;
    if (outcome == RunOutcome::BlockRefused || outcome == RunOutcome::NoAnswer)
      record.FailedBlock = TheRun.Worker->FailedBlock.load();
  }
  record.Blocks = TheRun.BlocksSent;
  record.Outcome = outcome;
  record.Text = comment;
  record.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - TheRun.BeganSteady);

  TheRun.Worker.reset();
  TheRun.State = OutcomeOf(outcome).Success ? RunState::Programmed : RunState::Failed;
  TheRun.Outcome = outcome;
  Note(AppendRunRecord(record));
  if (!TheRun.PendingFile.empty()) Note(ClearPendingRun(TheRun.PendingFile));
  TheRun.PendingFile.clear();
  UnlockCard();
  RunReport report = Report(comment);
  report.Ended = true;
  report.Outcome = outcome;
  return report;
}

// The card is back: it runs the image's version and calls itself up to date.
bool CardRunsExpectedImage() {
  if (ReadInterfaceWord(InterfaceHeader::CardState) != UpToDate) return false;
  if (!TheRun.Expected) return true;
  return ReadInterfaceWord(InterfaceHeader::FirmwareVersion) == FirmwareWord(*TheRun.Expected);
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
  if (Clock::now() - TheRun.Since >= LockWaitLimit()) return End(RunOutcome::CardBusy);
  return Report(WaitingText);
}

RunReport StepResetting() {
  const bool complete = TheRun.LastOutcome == WorkerOutcome::Complete;
  if (ReadInterfaceWord(InterfaceHeader::Magic) != ImageMagic) {
    // The first fault of a run names it: a card that hung on a block does
    // not restart either.
    if (Clock::now() - TheRun.Since >= TheRunSettings.RestartLimit)
      return End(complete ? RunOutcome::NoRestart : FailureOf(TheRun.LastOutcome));
    return Report(ResettingText);
  }
  // The card is back; a run cut short leaves it without the whole image,
  // whatever it asks for. A stop asked for during the restart starts no
  // further run: the card, still asking, is programmed by the next check.
  if (complete && (ReadInterfaceByte(InterfaceHeader::CardStateByte) & ProgramAgainBit) != 0) {
    if (TheRun.StopRequested) return End(RunOutcome::Stopped);
    TheRun.BlocksSent += TheRun.Worker->BlocksDone;
    TheRun.Worker.reset();
    return StartWorker(ReprogrammingText);
  }
  WriteRunWord();
  if (complete && CardRunsExpectedImage()) return End(RunOutcome::Programmed);
  return End(FailureOf(TheRun.LastOutcome));
}

}  // namespace

void NoticeOnStandardError(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

std::chrono::milliseconds LockWaitLimit() { return TheRunSettings.AnswerLimit + TheRunSettings.RestartLimit; }

RunReport BeginRun() {
  TheRun.Expected.reset();
  if (TheImage.CurrentRecord) TheRun.Expected = RecordVersionAt(*TheImage.CurrentRecord);
  TheRun.Began = std::chrono::system_clock::now();
  TheRun.BeganSteady = Clock::now();
  TheRun.FirmwareBefore = ReadInterfaceWord(InterfaceHeader::FirmwareVersion);
  TheRun.BlocksSent = 0;
  TheRun.PendingFile.clear();
  TheRun.HistoryNoticeGiven = false;
  TheRun.StopRequested = false;
  TheRun.Library = TheRunSettings.Library;
  if (TheRun.Library.WriteInterfaceBlock == nullptr || TheRun.Library.ReadInterfaceBlock == nullptr) {
    const InterfaceLibraryLoad loaded = LoadInterfaceLibrary();
    if (loaded.error) return End(RunOutcome::NoInterfaceLibrary, *loaded.error);
    TheRun.Library = loaded.library;
  }
  // A connection that offers nothing to lock does not stop the run.
  if (TryLockCard() == platform::LockAttempt::Busy) {
    TheRun.State = RunState::Waiting;
    TheRun.Since = Clock::now();
    return Report(WaitingText);
  }
  return StartFirstWorker();
}

RunReport StepRun() {
  switch (TheRun.State) {
    case RunState::Waiting:
      return StepWaiting();
    case RunState::Running: {
      ProgramCard& worker = *TheRun.Worker;
      if (worker.Running) {
        RunReport report = Report({});
        report.BlocksDone = worker.BlocksDone;
        report.Comment = ProgressText(report.BlocksDone, report.TotalBlocks);
        report.CloseAllowed = report.BlocksDone == 0;
        return report;
      }
      TheRun.LastOutcome = worker.Outcome;
      TheRun.State = RunState::CardResetting;
      TheRun.Since = Clock::now();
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
  idle.State = TheRun.State;
  return idle;
}

RunReport CutRunShort() {
  if (TheRun.State == RunState::Waiting) return End(RunOutcome::Stopped);
  if (!RunUnderWay()) return Report({});
  TheRun.StopRequested = true;
  if (TheRun.Worker) TheRun.Worker->StopRequested = true;
  return Report({});
}

RunReport AbandonRun() {
  switch (TheRun.State) {
    case RunState::Waiting:
      return End(RunOutcome::Stopped);
    case RunState::Running:
      // A worker still at work is left to itself: count what it has done.
      if (TheRun.Worker->Running) {
        TheRun.BlocksSent += TheRun.Worker->BlocksDone;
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
  if (TheRun.State == RunState::Running && TheRun.Worker->Running && TheRun.Worker->BlocksDone > 0) {
    RunReport refused = Report({});
    refused.CloseAllowed = false;
    return refused;
  }
  return AbandonRun();
}

bool RunUnderWay() {
  return TheRun.State == RunState::Waiting || TheRun.State == RunState::Running ||
         TheRun.State == RunState::CardResetting;
}

void LeaveRun() {
  if (TheRun.Worker && TheRun.Worker->Running) static_cast<void>(TheRun.Worker.release());
}

}  // namespace qvr
