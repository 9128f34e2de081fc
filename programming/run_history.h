// The run history of this machine. Every programming run, from the window or
// from the command line, appends one record when it ends: a JSON object on a
// line of its own, written with one write so that loaders side by side never
// mix their records and a killed loader leaves whole records only.
//
// A killed loader cannot write its run's record, so while a run is under way
// its record waits in a pending file beside the history, already marked as
// interrupted. The run moves it out of the way when it ends; when a loader
// dies first, the next run on the machine appends it to the history before
// it starts (the card, left with the run marker, is programmed again then).
// One card per machine: a history has one run under way at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "programming/run_outcome.h"

namespace qvr {

// Names another history file than the one in the state folder.
inline constexpr const char* HistoryFileVariable = "QVR_HISTORY_FILE";

// A record's line, line feed included, is never longer than this; a free
// text in it is cut to MaxRecordText bytes.
inline constexpr std::size_t MaxRecordSize = 4096;
inline constexpr std::size_t MaxRecordText = 256;
// The history is read from its last 16 MiB, whatever its size.
inline constexpr std::size_t MaxHistoryRead = 16 * 1024 * 1024;

// Values of the record's keys.
inline constexpr const char* WindowFront = "window";
inline constexpr const char* CommandLineFront = "command line";
inline constexpr const char* NamedMappingRoute = "named mapping";
inline constexpr const char* PciRoute = "PCI";

struct RunRecord {
  std::chrono::system_clock::time_point Time;   // when the run began
  std::string Program;                          // WindowFront or CommandLineFront
  std::string Route;                            // NamedMappingRoute or PciRoute
  std::optional<RecordVersion> Image;           // the programmed image's record
  std::optional<std::uint32_t> FirmwareBefore;  // the card's FirmwareVersion word
  std::optional<std::uint32_t> FirmwareAfter;
  std::optional<std::int32_t> Blocks;            // blocks the card acknowledged
  std::optional<std::uint32_t> FailedBlock;      // the image offset of a refused or unanswered block
  RunOutcome Outcome = RunOutcome::Interrupted;  // written as its word
  std::string Text;                              // what the run showed last
  std::optional<std::chrono::milliseconds> Duration;
};

// QVR_HISTORY_FILE when set and not empty; otherwise qvr/history.jsonl in
// the state folder (platform/state_dir.h): /var/lib/qvr/history.jsonl for
// root, ~/.local/state/qvr/history.jsonl for a user. Empty when there is no
// state folder.
std::string HistoryFilePath();
// The pending record of the run under way, beside the history.
std::string PendingRunPath(const std::string& historyFile);

// "2024-06-01T12:00:00Z"
std::string RecordTimeText(std::chrono::system_clock::time_point time);
// {"status":4,"status_name":"Full Release","version":"2.1.0"}, as the window
// shows a version, from a FirmwareVersion word or an image record.
std::string FirmwareJson(std::uint32_t firmwareWord);
std::string VersionJson(const RecordVersion& version);

// The record's line: {"time","program","route","image","firmware_before",
// "firmware_after","blocks","failed_block","outcome","text","duration_ms"}, missing values
// as null, then a line feed.
std::string RecordLine(const RunRecord& record);

// Each returns nothing, or a text that says why the history could not be
// written. The history's folder is made when missing.
std::optional<std::string> AppendRunRecord(const RunRecord& record);
// Writes `record` (an interrupted run's) as the pending record.
std::optional<std::string> SetPendingRun(const RunRecord& record);
// Removes the pending record.
std::optional<std::string> ClearPendingRun();
// Appends the pending record left by a loader that ended before its run did,
// and removes it. A pending file that holds no whole record is dropped.
std::optional<std::string> MovePendingRunToHistory();

// The records of the history file `path`, newest first: lines that are JSON
// objects of at most MaxRecordSize bytes, from the file's last
// MaxHistoryRead bytes. A missing file is an empty history.
struct HistoryListing {
  std::vector<std::string> Records;  // the lines, without their line feeds
  std::size_t Skipped = 0;           // lines that are not records
  std::optional<std::string> Error;  // the file exists but cannot be read
};
HistoryListing ReadHistory(const std::string& path);

}  // namespace qvr
