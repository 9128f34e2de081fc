// qvr-card history: the runs of this machine, newest first, from the
// machine's history and the user's own (with --json, one array of their
// records as they stand).
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/error_lines.h"
#include "platform/printable_text.h"
#include "programming/json_document.h"
#include "programming/run_history.h"

namespace qvr::cli {
namespace {

// "; 2048 blocks", filled from a number of the record; empty without one.
std::string NumberPart(const Json& record, const char* key, const char* format, double scale) {
  const auto value = record.find(key);
  if (value == record.end() || !value->is_number()) return {};
  char text[400];
  std::snprintf(text, sizeof text, format, value->get<double>() * scale);
  return text;
}

// A line for a terminal: control characters, which could steer it, are
// written out.
void PrintLine(const std::string& line) { std::printf("%s\n", platform::PrintableText(line, false).c_str()); }

}  // namespace

int HistoryCommand(const Options& options) {
  std::vector<std::string> files;
  for (const HistoryPlace& place : HistoryPlaces()) files.push_back(place.file);
  if (files.empty()) {
    ErrorLines(Priority::Error, "qvr-card: no run history: there is no state folder (no home folder)");
    return ExitUsage;
  }
  const HistoryListing listing = ReadHistory(files);
  for (const std::string& error : listing.errors)
    ErrorLines(Priority::Error, platform::PrintableText("qvr-card: the run history cannot be read: " + error, false));
  if (listing.skipped > 0 && !options.quiet)
    ErrorLines(Priority::Notice, "qvr-card: " + std::to_string(listing.skipped) +
                                     " line(s) of the run history are not run records and are left out");
  const int exitCode = listing.errors.empty() ? ExitSuccess : ExitUsage;
  if (options.json) {
    std::printf("%s\n", JsonText(Json(listing.records)).c_str());
    return exitCode;
  }
  if (options.quiet) return exitCode;
  if (listing.records.empty()) {
    std::string where;
    for (const std::string& file : files) where += (where.empty() ? "" : " or ") + file;
    PrintLine("no runs recorded in " + where);
  }
  for (const Json& record : listing.records) {
    PrintLine(RecordText(record, "time") + "  " + RecordText(record, "outcome") + "  " + RecordText(record, "text"));
    PrintLine("    " + RecordText(record, "program") + " run by " + RecordText(record, "user") + ", " +
              RecordText(record, "route") + " \"" + RecordText(record, "card") + "\"; image " +
              RecordVersionText(record, "image") + "; firmware " + RecordVersionText(record, "firmware_before") +
              " -> " + RecordVersionText(record, "firmware_after") + NumberPart(record, "blocks", "; %.0f blocks", 1) +
              NumberPart(record, "duration_ms", "; %.1f s", 0.001));
  }
  return exitCode;
}

}  // namespace qvr::cli
