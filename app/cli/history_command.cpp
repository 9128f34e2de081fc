// qvr-card history: the runs of this machine, newest first, as the history
// file holds them (with --json, its records as they stand, one per line).
#include <cstdio>
#include <string>

#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "programming/json_text.h"
#include "programming/run_history.h"

namespace qvr::cli {
namespace {

// A text of the record for a terminal: control characters, which could
// steer the terminal, become '?'.
std::string TextOf(const JsonValue& record, const char* key) {
  const JsonValue* value = JsonMemberOf(record, key);
  if (value == nullptr || value->kind != JsonValue::Kind::String) return "?";
  std::string text = value->text;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// "; 2048 blocks", filled from a number of the record; empty without one.
std::string NumberPart(const JsonValue& record, const char* key, const char* format, double scale) {
  const JsonValue* value = JsonMemberOf(record, key);
  if (value == nullptr || value->kind != JsonValue::Kind::Number) return {};
  char text[400];
  std::snprintf(text, sizeof text, format, value->number * scale);
  return text;
}

// "Full Release 2.1.0" from {"status_name":..., "version":...}.
std::string VersionOf(const JsonValue& record, const char* key) {
  const JsonValue* value = JsonMemberOf(record, key);
  if (value == nullptr || value->kind != JsonValue::Kind::Object) return "unknown";
  return TextOf(*value, "status_name") + " " + TextOf(*value, "version");
}

}  // namespace

int HistoryCommand(const Options& options) {
  const std::string path = HistoryFilePath();
  if (path.empty()) {
    ErrorLines(Priority::Error, "qvr-card: no run history: there is no state folder (no home folder)");
    return ExitUsage;
  }
  const HistoryListing listing = ReadHistory(path);
  if (listing.Error) {
    ErrorLines(Priority::Error, "qvr-card: the run history cannot be read: " + *listing.Error);
    return ExitUsage;
  }
  if (listing.Skipped > 0 && !options.quiet)
    ErrorLines(Priority::Notice, "qvr-card: " + std::to_string(listing.Skipped) + " line(s) of " + path +
                                     " are not run records and are left out");
  if (options.json) {
    for (const auto& line : listing.Records) std::printf("%s\n", line.c_str());
    return ExitSuccess;
  }
  if (options.quiet) return ExitSuccess;
  if (listing.Records.empty()) std::printf("no runs recorded in %s\n", path.c_str());
  for (const auto& line : listing.Records) {
    const auto record = ParseJsonObject(line);
    if (!record) continue;
    std::printf("%s  %s  %s\n", TextOf(*record, "time").c_str(), TextOf(*record, "outcome").c_str(),
                TextOf(*record, "text").c_str());
    std::printf("    %s, %s; image %s; firmware %s -> %s%s%s\n", TextOf(*record, "program").c_str(),
                TextOf(*record, "route").c_str(), VersionOf(*record, "image").c_str(),
                VersionOf(*record, "firmware_before").c_str(), VersionOf(*record, "firmware_after").c_str(),
                NumberPart(*record, "blocks", "; %.0f blocks", 1).c_str(),
                NumberPart(*record, "duration_ms", "; %.1f s", 0.001).c_str());
  }
  return ExitSuccess;
}

}  // namespace qvr::cli
