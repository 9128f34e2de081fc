/*
 * Turns a RunRecord into the history's one-line JSON text, reads such a line back, and builds the
 * texts that show a record's stored values. RecordLine builds the object through RecordObject and
 * cuts the free texts shorter until the serialized line fits MaxRecordSize. RecordOfLine accepts
 * only one whole line within that size before it parses. CardRoute and CardName read the loader's
 * connection, TheCard: the named mapping when its handle is open, and the device path otherwise.
 */
#include "programming/run_record.h"

#include <cstdio>
#include <string_view>

#include "card/card_interface.h"

namespace qvr {
namespace {

// The record with its free texts cut to `limit` bytes.
Json RecordObject(const RunRecord& r, std::size_t limit) {
  // substr copies at most `limit` bytes, so shorter texts pass unchanged and a limit of 0 gives
  // empty strings.
  const auto cut = [limit](const std::string& text) { return text.substr(0, limit); };
  // Absent values become JSON null, so every key is present in each line whatever the record
  // holds.
  const auto firmware = [](const std::optional<std::uint32_t>& word) { return word ? FirmwareJson(*word) : Json(); };
  return Json{
      {"time", RecordTimeText(r.time)},
      {"program", cut(r.program)},
      {"user", cut(r.user)},
      {"route", cut(r.route)},
      {"card", cut(r.card)},
      {"image", r.image ? VersionJson(*r.image) : Json()},
      {"firmware_before", firmware(r.firmwareBefore)},
      {"firmware_after", firmware(r.firmwareAfter)},
      {"blocks", r.blocks ? Json(*r.blocks) : Json()},
      {"failed_block", r.failedBlock ? Json(*r.failedBlock) : Json()},
      {"outcome", OutcomeOf(r.outcome).word},
      {"text", cut(r.text)},
      {"duration_ms", r.duration ? Json(r.duration->count()) : Json()},
  };
}

}  // namespace

// The mapping handle being open decides the route; otherwise the connection is taken to be the PCI
// device.
const char* CardRoute() { return TheCard.MappingHandle != platform::NoSharedMemory ? NamedMappingRoute : PciRoute; }

std::string CardName() {
  return TheCard.MappingHandle != platform::NoSharedMemory ? TheCard.MappingName : TheCard.DevicePath;
}

// Times are split on system_clock's epoch, so the text is UTC, and fractions of a second are
// dropped by the floor. For example, 12:00:00.750 on 2024-06-01 gives "2024-06-01T12:00:00Z".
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

Json FirmwareJson(std::uint32_t word) { return VersionJson(VersionOfWord(word)); }

Json VersionJson(const RecordVersion& v) {
  return Json{{"status", std::uint32_t{v.status}},
              {"status_name", StatusName(v.status)},
              {"version", VersionText(v.major, v.minor, v.patch)}};
}

// Gives "?" both for a missing key and for a value of another type, such as null or a number.
std::string RecordText(const Json& record, const char* key) {
  const auto value = record.find(key);
  return value != record.end() && value->is_string() ? value->get<std::string>() : std::string("?");
}

// Each missing piece of a version object shows as "?", for instance "? 2.1.0" when status_name is
// absent.
std::string RecordVersionText(const Json& record, const char* key) {
  const auto value = record.find(key);
  if (value == record.end() || !value->is_object()) return "unknown";
  return RecordText(*value, "status_name") + " " + RecordText(*value, "version");
}

// The limit goes 256, 128, 64 … 1, 0. A text of control characters escapes to six bytes each, so
// five cut texts of 256 such bytes make about 7680 bytes. At 128 that is still about 3840 bytes
// plus the other keys; at 64 it is about 1920, which fits.
std::string RecordLine(const RunRecord& record) {
  // Escapes can make a text up to six times longer than its bytes: cut the
  // texts shorter until the line fits (without texts it always does).
  for (std::size_t limit = MaxRecordText;; limit /= 2) {
    std::string line = JsonText(RecordObject(record, limit)) + '\n';
    // At limit 0 every free text is empty, so the loop ends even if the line were still too long.
    if (line.size() <= MaxRecordSize || limit == 0) return line;
  }
}

std::optional<Json> RecordOfLine(const std::string& text) {
  // Rejects an empty text, an oversized one, and a last line that lacks its line feed.
  if (text.empty() || text.size() > MaxRecordSize || text.back() != '\n') return std::nullopt;
  const std::string_view body(text.data(), text.size() - 1);
  // A line feed inside the body would mean two lines passed as one, so such text is not a record.
  if (body.find('\n') != std::string_view::npos) return std::nullopt;
  return ParseJsonObject(body);
}

}  // namespace qvr
