// A programming run from its start to the card's return, without a window:
// the card lock held throughout, the worker that sends the blocks, the
// card's restart followed in the interface memory, the card checked once it
// is back, and the time limits that make every run end. A front end starts a
// run with BeginRun, giving it what the run needs (RunSettings), and steps
// it every 100 ms with StepRun, showing what each step reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/firmware_image.h"
#include "platform/message_box.h"
#include "programming/program_card.h"
#include "programming/run_outcome.h"
#include "programming/run_record.h"

namespace qvr {

inline constexpr std::chrono::milliseconds DefaultRestartLimit{60000};

// How long a run waits for the card.
struct RunLimits {
  std::chrono::milliseconds answer = DefaultAnswerLimit;    // for each answer of the card
  std::chrono::milliseconds restart = DefaultRestartLimit;  // for the magic to come back
};

// How long a run waits while another loader programs the card: long enough
// for that run to meet both of its limits.
inline std::chrono::milliseconds LockWaitLimit(const RunLimits& limits) { return limits.answer + limits.restart; }

// Writes `text` on a line of its own to standard error.
void NoticeOnStandardError(const std::string& text);

// What a run talks to, how long it waits and whom it tells, given to it when
// it begins (BeginRun, RefuseRun, ForgoRun) and kept with it to its end. The
// programs pass the card's own library and the limits their environment
// asks for (app/run_limits.h); tests pass a scripted library and short limits.
struct RunSettings {
  InterfaceLibrary library;  // none: the card's own, opened when the run begins
  RunLimits limits;
  const char* front = WindowFront;  // the program, for the run history (run_record.h)
  // Shows a notice of a run whose history or pending record cannot be
  // written (each notice once); the run goes on all the same.
  std::function<void(const std::string& text)> notice = NoticeOnStandardError;
  // Answers the worker's failure message (program_card.h): a message box,
  // unless the program says it otherwise.
  platform::MessageBoxResponder box = platform::ShowMessageBox;
};

enum class RunState {
  Idle,           // no run has been started
  Waiting,        // another loader holds the card; this run has not started
  Running,        // the worker sends the blocks
  CardResetting,  // the worker has ended; the card's magic is not back yet
  Programmed,     // the card is back and runs the programmed image
  Failed,         // the run is over and the card does not run the image
};

// Texts of the comment line while a run is under way; how it ended is said
// by its outcome (programming/run_outcome.h).
inline constexpr const char* ProgrammingText = "Programming";
inline constexpr const char* ReprogrammingText = "Re-programming";
inline constexpr const char* ResettingText = "Card Resetting";
inline constexpr const char* WaitingText = "Waiting for another programming run";

// What one step of a run reports.
struct RunReport {
  RunState state = RunState::Idle;
  std::string comment;  // the comment line; empty: leave it as it is
  std::int32_t blocksDone = 0;
  std::int32_t totalBlocks = 0;
  bool newWorker = false;             // a worker (a first or a repeated run) started in this step
  bool ended = false;                 // the run ended in this step (Programmed or Failed)
  std::optional<RunOutcome> outcome;  // how, when Ended
  bool closeAllowed = true;           // false from the first acknowledged block until the worker ends
};

// The run of the process. Its worker reads TheImage throughout, so nothing
// may change the image while RunUnderWay().
struct ProgrammingRun {
  RunSettings settings;  // as the run was given them
  RunState state = RunState::Idle;
  std::unique_ptr<ProgramCard> worker;    // while the worker runs and the card restarts
  InterfaceLibrary library;               // the one this run talks to
  std::optional<RecordVersion> expected;  // the programmed image's record, when it has one
  WorkerOutcome lastOutcome = WorkerOutcome::Unfinished;
  RunOutcome outcome = RunOutcome::Programmed;  // once the run has ended
  bool stopRequested = false;                   // CutRunShort was called
  std::chrono::steady_clock::time_point since;  // when waiting or resetting began
  // For the run's history record.
  std::chrono::system_clock::time_point began;
  std::chrono::steady_clock::time_point beganSteady;
  std::uint32_t firmwareBefore = 0;
  // The card's FirmwareVersion when the run ended, read only from a card
  // that was back (its magic in place): none while it is away, when the
  // word still holds what it published before the run.
  std::optional<std::uint32_t> firmwareAfter;
  std::int32_t blocksSent = 0;              // acknowledged by the run's workers that have ended
  std::string pendingFile;                  // where the run's pending record is written; empty: nowhere
  std::vector<std::string> historyNotices;  // said during this run (each once)
};
extern ProgrammingRun TheRun;

// Starts a run of the image that TheImage holds (the caller has checked it),
// with `settings`. Opens the card's interface library when they name none (a library
// that cannot be opened fails the run before the card is touched). Takes the
// card lock, or reports Waiting while another loader holds it; then writes 1
// to area B + 8, starts the worker and overwrites the card's magic with the
// run marker. Before its first worker starts, the run files the record
// that a loader which ended in the middle of its run on this card left
// pending, and leaves its own pending record (run_history.h).
RunReport BeginRun(const RunSettings& settings);

// A run refused before it began, where nobody could be asked whether to go
// on (the image is empty, or fails validation): the card is not touched.
// Files what a loader that died in its run on this card left pending,
// appends the run's record with `outcome` and `detail` as its text, and
// releases the card lock that the start-up took for the run. Ends Failed.
RunReport RefuseRun(const RunSettings& settings, RunOutcome outcome, std::string_view detail);

// A run the start-up took the card lock for, and that was not started (a
// person answered the image's question with Cancel): what a dead loader left
// pending is filed and the lock released, so that the card is not held while
// the window waits.
void ForgoRun(const RunSettings& settings);

// One step: the worker's progress, then the card's restart. When the card is
// back it may ask for another run (a new worker starts at once); otherwise
// the run is Programmed when the worker had every block acknowledged and the
// card runs the image's version with CardState 1, and Failed in every other
// case, also when the magic is not back within the restart limit. When the
// run ends, its record is appended to the history (and its pending record
// removed) before the lock is released, so that the next loader never takes
// it for a dead loader's. A step without a run does nothing.
RunReport StepRun();

// A stop asked for by the user (Ctrl-C): the worker sends no further block
// and ends the run as cut short, and the run follows the card's restart as
// usual, to end as Stopped with the firmware the card then runs. A stop that
// comes after the last block was answered lets the run end as it will. A run
// still waiting for the card lock ends at once, as Stopped.
RunReport CutRunShort();

// The run ends now, whatever the card is doing: as Stopped while waiting for
// the lock, StoppedProgramming while a worker is at work (it is left to
// itself, as by LeaveRun), and StoppedRestarting while the card restarts;
// the run's record is written and the lock released. For a front end that
// is about to end the process.
RunReport AbandonRun();

// Closing the window: AbandonRun, except that it is refused, with nothing
// changed, Ended false and CloseAllowed false, while the worker is past its
// first acknowledged block.
RunReport StopRun();

// True from BeginRun until the run has ended.
bool RunUnderWay();

// The process is ending: a worker still at work is left to itself, without
// waiting for it.
void LeaveRun();

}  // namespace qvr
