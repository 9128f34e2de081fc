#include "programming/run_history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "card/card_interface.h"
#include "platform/printable_text.h"
#include "platform/regular_file.h"
#include "platform/state_dir.h"
#include "platform/whole_write.h"

namespace qvr {

void (*RunLog)(const char* identity, platform::LogPriority priority, const std::string& text) = platform::SystemLog;

namespace {

namespace fs = std::filesystem;

// The machine's history is written by every member of its folder's group;
// a user's own, and a file named by QVR_HISTORY_FILE, by that user alone.
constexpr unsigned SharedFileMode = 0664;
constexpr unsigned OwnFileMode = 0600;

// A pending file's name holds this much of its card's name, made safe for a
// file name, and a hash of the card's route and whole name.
constexpr std::size_t PendingNameLength = 40;

unsigned FileMode(const HistoryPlace& place) { return place.shared ? SharedFileMode : OwnFileMode; }

// The system log's line of a record, under the name of the program that
// ran it.
void LogRecord(const Json& record) {
  const std::string program = RecordText(record, "program");
  const std::string outcome = RecordText(record, "outcome");
  bool programmed = false;
  for (const auto& row : OutcomeTable())
    if (outcome == row.word) programmed = row.success;
  const std::string line = RecordText(record, "text") + " (" + outcome + "); card: " + RecordText(record, "route") +
                           " \"" + RecordText(record, "card") + "\"; image " + RecordVersionText(record, "image") +
                           "; firmware " + RecordVersionText(record, "firmware_before") + " -> " +
                           RecordVersionText(record, "firmware_after") + "; user " + RecordText(record, "user") +
                           "; began " + RecordText(record, "time");
  RunLog(program == CommandLineFront ? CommandLineFront : WindowFront,
         programmed ? platform::LogPriority::Notice : platform::LogPriority::Error,
         platform::PrintableText(line, false));
}

// What could not be written, where and why, and what that leaves.
std::string Problems(const char* what, const std::vector<std::string>& problems, const char* consequence) {
  std::string text = what;
  text += ": ";
  for (std::size_t i = 0; i < problems.size(); ++i) text += (i == 0 ? "" : "; ") + problems[i];
  text += "; ";
  text += consequence;
  return text;
}

constexpr const char* RecordNotWritten = "the run's record cannot be written to the history";
constexpr const char* RecordLost = "this run is not in the history";
constexpr const char* PendingNotWritten = "the run's pending record cannot be written";
constexpr const char* PendingLost =
    "the run's own record still goes to the history when the run ends, but if this program ends before its run "
    "does, the run is not recorded";

// The place's folder, made when missing (platform/state_dir.h).
std::optional<std::string> MakeFolderOf(const HistoryPlace& place, const std::string& file) {
  const fs::path folder = fs::path(file).parent_path();
  if (folder.empty()) return std::nullopt;
  const std::error_code error = platform::MakeStateFolder(folder.string(), place.shared);
  if (error) return "no folder " + folder.string() + ": " + error.message();
  return std::nullopt;
}

// Writes `bytes` to the first place that takes them, into the file that
// `fileOf` names there. The file written, or every place's problem.
template <typename FileOf>
PendingRecord WriteToFirst(const std::vector<HistoryPlace>& places, FileOf fileOf, const std::string& bytes,
                           bool append, const char* what, const char* consequence) {
  std::vector<std::string> problems;
  for (const HistoryPlace& place : places) {
    const std::string file = fileOf(place);
    auto problem = MakeFolderOf(place, file);
    if (!problem)
      problem = append ? platform::AppendLine(file, bytes, FileMode(place))
                       : platform::ReplaceWhole(file, bytes, FileMode(place));
    if (!problem) return {file, std::nullopt};
    problems.push_back(file + ": " + *problem);
  }
  if (problems.empty()) problems.emplace_back("there is no state folder (no home folder)");
  return {{}, Problems(what, problems, consequence)};
}

// Why the records at `path`, opened as `file`, cannot be read: a link is
// not followed, and a file that is not regular is not opened.
std::optional<std::string> ReadProblem(const std::string& path, const platform::RegularFile& file) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) return std::string(platform::NotRegularFileText);
  if (!file.IsOpen()) return file.Problem();
  return std::nullopt;
}

// Up to `count` bytes of `file` from `offset`.
std::string ReadPart(const platform::RegularFile& file, std::uint64_t offset, std::size_t count) {
  std::string text(count, '\0');
  text.resize(file.ReadAt(offset, text.data(), text.size()));
  return text;
}

// The 64-bit FNV-1a hash of `text`, in hexadecimal.
std::string HashText(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

}  // namespace

std::vector<HistoryPlace> HistoryPlaces() {
  const char* chosen = std::getenv(HistoryFileVariable);
  if (chosen != nullptr && *chosen != '\0') return {{chosen, false}};
  std::vector<HistoryPlace> places;
  const std::string machine = platform::MachineStateFolder();
  if (!machine.empty()) places.push_back({machine + "/qvr/history.jsonl", true});
  const platform::StateFolder own = platform::ProgramStateFolder();
  if (!own.path.empty() && !own.wholeMachine) places.push_back({own.path + "/qvr/history.jsonl", false});
  return places;
}

std::string PendingRunPath(const std::string& historyFile, const std::string& route, const std::string& card) {
  std::string readable = card.substr(0, PendingNameLength);
  for (char& c : readable) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!plain) c = '_';
  }
  return historyFile + ".pending-" + readable + "-" + HashText(route + '\n' + card);
}

std::optional<std::string> AppendRunRecord(const RunRecord& record, const std::vector<HistoryPlace>& places) {
  const std::string line = RecordLine(record);
  const auto written = WriteToFirst(
      places, [](const HistoryPlace& place) { return place.file; }, line, true, RecordNotWritten, RecordLost);
  if (auto object = RecordOfLine(line)) LogRecord(*object);
  return written.error;
}

PendingRecord SetPendingRun(const RunRecord& record, const std::vector<HistoryPlace>& places) {
  const auto pendingFile = [&record](const HistoryPlace& place) {
    return PendingRunPath(place.file, record.route, record.card);
  };
  return WriteToFirst(places, pendingFile, RecordLine(record), false, PendingNotWritten, PendingLost);
}

std::optional<std::string> ClearPendingRun(const std::string& pendingFile) {
  std::error_code error;
  fs::remove(pendingFile, error);
  if (error)
    return Problems("the run's pending record cannot be removed", {pendingFile + ": " + error.message()},
                    "the run is in the history, and the next run on this card records it once more, as interrupted");
  return std::nullopt;
}

std::optional<std::string> FileInterruptedRuns(const std::vector<HistoryPlace>& places) {
  if (!TheCard.LockHeld) return std::nullopt;
  std::vector<std::string> problems;
  for (const HistoryPlace& place : places) {
    const std::string pending = PendingRunPath(place.file, CardRoute(), CardName());
    std::error_code error;
    if (!fs::exists(fs::symlink_status(pending, error))) continue;
    // Closed before it is removed: Windows removes no file that is open.
    std::optional<platform::RegularFile> file(std::in_place, pending);
    if (auto problem = ReadProblem(pending, *file)) {
      problems.push_back(pending + ": " + *problem);
      continue;
    }
    const std::string line = ReadPart(*file, 0, MaxRecordSize + 1);
    file.reset();
    // Removed first: a loader killed in between loses the record rather
    // than file it twice.
    fs::remove(pending, error);
    if (error) {
      problems.push_back(pending + ": " + error.message());
      continue;
    }
    const auto record = RecordOfLine(line);
    if (!record) continue;
    if (auto appended = platform::AppendLine(place.file, line, FileMode(place))) {
      problems.push_back(place.file + ": " + *appended);
    }
    LogRecord(*record);
  }
  if (problems.empty()) return std::nullopt;
  return Problems("the record of a run that a loader left unfinished cannot be filed", problems,
                  "that run is not in the history");
}

HistoryScan ScanHistory(const std::vector<std::string>& files,
                        const std::function<void(std::size_t file, Json&& record)>& each) {
  HistoryScan scan;
  constexpr std::size_t Piece = 64 * 1024;
  std::string piece;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const std::string& path = files[index];
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::not_found) continue;
    const platform::RegularFile file(path);
    if (auto problem = ReadProblem(path, file)) {
      scan.errors.push_back(path + ": " + *problem);
      continue;
    }
    // The file as long as it was when it was opened, in pieces; a line is
    // kept only while it can still be a record.
    const std::uint64_t size = file.Size();
    std::string line;
    bool tooLong = false;
    const auto endLine = [&] {
      auto record = tooLong ? std::nullopt : RecordOfLine(line + '\n');
      if (record) {
        each(index, std::move(*record));
      } else if (tooLong || !line.empty()) {
        ++scan.skipped;
      }
      line.clear();
      tooLong = false;
    };
    for (std::uint64_t offset = 0; offset < size;) {
      piece = ReadPart(file, offset, static_cast<std::size_t>(std::min<std::uint64_t>(Piece, size - offset)));
      if (piece.empty()) break;
      offset += piece.size();
      for (std::size_t start = 0; start < piece.size();) {
        const std::size_t feed = piece.find('\n', start);
        const std::size_t end = feed == std::string::npos ? piece.size() : feed;
        if (!tooLong) {
          line.append(piece, start, end - start);
          if (line.size() >= MaxRecordSize) {
            tooLong = true;
            line.clear();
          }
        }
        if (feed == std::string::npos) break;
        endLine();
        start = feed + 1;
      }
    }
    // A last line without its line feed is a record cut short by a full disk.
    if (tooLong || !line.empty()) ++scan.skipped;
  }
  return scan;
}

HistoryListing ReadHistory(const std::vector<std::string>& files) {
  HistoryListing listing;
  std::vector<std::vector<Json>> byFile(files.size());
  HistoryScan scan =
      ScanHistory(files, [&byFile](std::size_t file, Json&& record) { byFile[file].push_back(std::move(record)); });
  listing.skipped = scan.skipped;
  listing.errors = std::move(scan.errors);
  for (auto& records : byFile)
    listing.records.insert(listing.records.end(), std::make_move_iterator(records.rbegin()),
                           std::make_move_iterator(records.rend()));
  std::stable_sort(listing.records.begin(), listing.records.end(), [](const Json& a, const Json& b) {
    const auto time = [](const Json& record) {
      const auto value = record.find("time");
      return value != record.end() && value->is_string() ? value->get<std::string>() : std::string();
    };
    return time(a) > time(b);
  });
  return listing;
}

}  // namespace qvr
