/*
 * Writes text to standard error or output with a final line feed, prefixing each line with
 * "<priority>" when that stream is the journal.
 */
#include "app/cli/error_lines.h"

#include <cstdio>

#include "platform/standard_streams.h"

namespace qvr::cli {

namespace {

void WriteLines(std::FILE* stream, bool journal, Priority priority, const std::string& text) {
  std::string lines = text;
  if (lines.empty() || lines.back() != '\n') lines += '\n';
  if (journal) {
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    // Each prefix goes in at a line start, so find from there meets that line's own feed; the
    // final feed added above keeps find from returning npos. "a\nb" at Error gives "<3>a\n<3>b\n".
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) lines.insert(at, prefix);
  }
  std::fputs(lines.c_str(), stream);
  std::fflush(stream);
}

}  // namespace

void ErrorLines(Priority priority, const std::string& text) {
  static const bool journal = platform::StandardErrorIsJournal();
  WriteLines(stderr, journal, priority, text);
}

void OutputLines(Priority priority, const std::string& text) {
  static const bool journal = platform::StandardOutputIsJournal();
  WriteLines(stdout, journal, priority, text);
}

}  // namespace qvr::cli
