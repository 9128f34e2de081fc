// The run history of this machine. Every programming run, from the window or
// from the command line, appends one record (programming/run_record.h) when
// it ends: its line, written with one write so that loaders side by side
// never mix their records and a killed loader leaves whole records only. The
// record goes to the system log as well, under the name of the program.
//
// The history is the machine's, /var/lib/qvr/history.jsonl, for every user
// who may write there (the package gives that folder to the group qvr); a
// user who cannot write there keeps his own. Files there are opened without
// waiting and only as regular files: anything else in their place is a
// problem that the run reports once, and the run goes on.
//
// A killed loader cannot write its run's record, so while a run is under way
// its record waits in a pending file beside the history, one per card,
// already marked as interrupted. The run removes it when it ends; when a
// loader dies first, the next front end that takes that card's lock files it
// in the history, also one that then ends without a run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_log.h"
#include "programming/json_document.h"
#include "programming/run_record.h"

namespace qvr {

// Names the one history file to use instead of the machine's and the user's.
inline constexpr const char* HistoryFileVariable = "QVR_HISTORY_FILE";

// A file that records may go to.
struct HistoryPlace {
  std::string file;
  // The machine's: a file made there is writable by the folder's group
  // (Linux) or by the machine's users (Windows).
  bool shared = false;
};

// Where records go, in the order tried: QVR_HISTORY_FILE alone when it is
// set and not empty. Otherwise the machine's history (platform/state_dir.h:
// MachineStateFolder()/qvr/history.jsonl; on Windows %ProgramData%\qvr),
// then the user's own (ProgramStateFolder()/qvr/history.jsonl, for a user
// who is not root; on Windows %LOCALAPPDATA%\qvr); a place whose folder is
// unknown is left out.
std::vector<HistoryPlace> HistoryPlaces();

// The file of the pending record of the card that `route` and `card` name,
// beside `historyFile`.
std::string PendingRunPath(const std::string& historyFile, const std::string& route, const std::string& card);

// Each returns nothing, or a text that says why the history could not be
// written (for each place tried). A place's folder is made when missing.

// Appends `record` to the first place that takes it, and tells the system
// log (RunLog) either way.
std::optional<std::string> AppendRunRecord(const RunRecord& record,
                                           const std::vector<HistoryPlace>& places = HistoryPlaces());

// Writes `record` (an interrupted run's) as its card's pending record in the
// first place that takes it.
struct PendingRecord {
  std::string file;  // where it was written; empty when nowhere
  std::optional<std::string> error;
};
PendingRecord SetPendingRun(const RunRecord& record, const std::vector<HistoryPlace>& places = HistoryPlaces());
// Removes a pending record that SetPendingRun wrote.
std::optional<std::string> ClearPendingRun(const std::string& pendingFile);

// Files the records that loaders which ended in the middle of their runs on
// the connected card left pending: each goes into the history beside it
// and to the system log, and its file is removed (one that holds no whole
// record is dropped). Only while this process holds the card's lock, when
// no other loader's run can be under way on that card; nothing otherwise.
std::optional<std::string> FileInterruptedRuns(const std::vector<HistoryPlace>& places = HistoryPlaces());

// Writes a run's line to the system log: platform::SystemLog unless a test
// listens in its place. The line says how the run ended and on which card,
// under the name of the program that ran it; priority Notice for a run that
// programmed the card, Error for any other.
extern void (*RunLog)(const char* identity, platform::LogPriority priority, const std::string& text);

// Every record of the history files `files`, read whole and in pieces, so
// that memory stays bounded whatever their size: `each` is called with the
// index of the file in `files` and each record, in the files' order and each
// file's order. Records are lines that are JSON objects of at most
// MaxRecordSize bytes; other lines are counted as skipped (a last line
// without its line feed too). A missing file is an empty history.
struct HistoryScan {
  std::size_t skipped = 0;          // lines that are not records
  std::vector<std::string> errors;  // files that exist but cannot be read, with the reason
};
HistoryScan ScanHistory(const std::vector<std::string>& files,
                        const std::function<void(std::size_t file, Json&& record)>& each);

// The records of the history files `files` (as ScanHistory finds them),
// newest first by the time they began (records of one file in the file's
// order when their times tie).
struct HistoryListing {
  std::vector<Json> records;
  std::size_t skipped = 0;          // lines that are not records
  std::vector<std::string> errors;  // files that exist but cannot be read, with the reason
};
HistoryListing ReadHistory(const std::vector<std::string>& files);

}  // namespace qvr
