#include "programming/run_history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/state_dir.h"
#include "platform/whole_write.h"
#include "programming/json_text.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;

std::string Cut(const std::string& text) { return text.substr(0, MaxRecordText); }

std::string VersionJsonOf(std::uint32_t status, std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
  return JsonObject({JsonMember("status", JsonNumber(status)),
                     JsonMember("status_name", JsonString(StatusName(status))),
                     JsonMember("version", JsonString(VersionText(major, minor, patch)))});
}

std::string Problem(const std::string& path, const std::string& reason) {
  return "the run history " + path + " cannot be written: " + reason;
}

// The history's folder, made when missing; a user's state is the user's alone.
std::optional<std::string> MakeFolderOf(const std::string& file) {
  const fs::path folder = fs::path(file).parent_path();
  if (folder.empty()) return std::nullopt;
  const std::error_code error = platform::MakeStateFolder(folder.string());
  if (error) return Problem(file, "no folder " + folder.string() + ": " + error.message());
  return std::nullopt;
}

std::optional<std::string> WriteTo(const std::string& file, const std::string& line, bool append) {
  if (file.empty()) return Problem("", "there is no state folder (no home folder)");
  if (auto problem = MakeFolderOf(file)) return problem;
  auto error = append ? platform::AppendWhole(file, line) : platform::ReplaceWhole(file, line);
  if (error) return Problem(file, *error);
  return std::nullopt;
}

// One whole record: a single line of at most MaxRecordSize bytes with its
// line feed, holding a JSON object.
bool IsRecordLine(const std::string& text) {
  if (text.empty() || text.size() > MaxRecordSize || text.back() != '\n') return false;
  const std::string_view body(text.data(), text.size() - 1);
  return body.find('\n') == std::string_view::npos && ParseJsonObject(body).has_value();
}

}  // namespace

std::string HistoryFilePath() {
  const char* chosen = std::getenv(HistoryFileVariable);
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const platform::StateFolder state = platform::ProgramStateFolder();
  return state.path.empty() ? std::string() : state.path + "/qvr/history.jsonl";
}

std::string PendingRunPath(const std::string& historyFile) { return historyFile + ".pending"; }

std::string RecordTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string FirmwareJson(std::uint32_t word) {
  return VersionJsonOf(word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

std::string VersionJson(const RecordVersion& v) { return VersionJsonOf(v.status, v.major, v.minor, v.patch); }

std::string RecordLine(const RunRecord& r) {
  const auto firmware = [](const std::optional<std::uint32_t>& word) {
    return word ? FirmwareJson(*word) : std::string(JsonNull);
  };
  return JsonObject({
             JsonMember("time", JsonString(RecordTimeText(r.Time))),
             JsonMember("program", JsonString(Cut(r.Program))),
             JsonMember("route", JsonString(Cut(r.Route))),
             JsonMember("image", r.Image ? VersionJson(*r.Image) : std::string(JsonNull)),
             JsonMember("firmware_before", firmware(r.FirmwareBefore)),
             JsonMember("firmware_after", firmware(r.FirmwareAfter)),
             JsonMember("blocks", r.Blocks ? JsonNumber(*r.Blocks) : std::string(JsonNull)),
             JsonMember("failed_block", r.FailedBlock ? JsonNumber(*r.FailedBlock) : std::string(JsonNull)),
             JsonMember("outcome", JsonString(OutcomeOf(r.Outcome).Word)),
             JsonMember("text", JsonString(Cut(r.Text))),
             JsonMember("duration_ms", r.Duration ? JsonNumber(r.Duration->count()) : std::string(JsonNull)),
         }) +
         '\n';
}

std::optional<std::string> AppendRunRecord(const RunRecord& record) {
  return WriteTo(HistoryFilePath(), RecordLine(record), true);
}

std::optional<std::string> SetPendingRun(const RunRecord& record) {
  const std::string history = HistoryFilePath();
  return WriteTo(history.empty() ? history : PendingRunPath(history), RecordLine(record), false);
}

std::optional<std::string> ClearPendingRun() {
  const std::string history = HistoryFilePath();
  if (history.empty()) return std::nullopt;
  std::error_code error;
  fs::remove(PendingRunPath(history), error);
  if (error) return Problem(PendingRunPath(history), error.message());
  return std::nullopt;
}

std::optional<std::string> MovePendingRunToHistory() {
  const std::string history = HistoryFilePath();
  if (history.empty()) return std::nullopt;
  const std::string pending = PendingRunPath(history);
  std::ifstream in(pending, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line(MaxRecordSize + 1, '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<std::size_t>(in.gcount()));
  in.close();
  // Removed first: a loader killed in between loses the record rather than
  // write it twice.
  std::error_code error;
  fs::remove(pending, error);
  if (error) return Problem(pending, error.message());
  if (!IsRecordLine(line)) return std::nullopt;
  return WriteTo(history, line, true);
}

HistoryListing ReadHistory(const std::string& path) {
  HistoryListing listing;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return listing;
  if (error) {
    listing.Error = path + ": " + error.message();
    return listing;
  }
  if (status.type() != fs::file_type::regular) {
    listing.Error = path + ": not a regular file";
    return listing;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    listing.Error = path + ": cannot be opened";
    return listing;
  }
  const std::streamoff size = in.tellg();
  const bool cut = size > static_cast<std::streamoff>(MaxHistoryRead);
  in.seekg(cut ? size - static_cast<std::streamoff>(MaxHistoryRead) : 0);
  std::string text(cut ? MaxHistoryRead : static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));

  // Read from the middle of the file, the first line is a part of one.
  std::size_t start = 0;
  if (cut) {
    const std::size_t feed = text.find('\n');
    start = feed == std::string::npos ? text.size() : feed + 1;
  }
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    // A last line without its line feed is a record cut short by a full disk.
    const bool whole = feed != std::string::npos;
    if (!whole) feed = text.size();
    const std::string line = text.substr(start, feed - start);
    if (whole && IsRecordLine(line + '\n')) {
      listing.Records.push_back(line);
    } else if (!line.empty()) {
      ++listing.Skipped;
    }
    start = feed + 1;
  }
  std::reverse(listing.Records.begin(), listing.Records.end());
  return listing;
}

}  // namespace qvr
