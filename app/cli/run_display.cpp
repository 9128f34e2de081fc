#include "app/cli/run_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/standard_streams.h"

namespace qvr::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The bar's width: what the terminal leaves, up to this; below the least,
// the line goes without a bar.
constexpr int MostBarWidth = 40;
constexpr int LeastBarWidth = 8;
// A terminal that does not tell its width is taken to have this one.
constexpr int UsualColumns = 80;
constexpr auto PlainProgressInterval = std::chrono::seconds(1);

void Line(const std::string& text) { ErrorLines(Priority::Info, text); }

// The terminal's width now (it may be resized during a run); 0 when the
// progress goes as plain lines.
int DrawingColumns(const RunDisplay& display) {
  if (!display.terminal) return 0;
  const int columns = platform::StandardErrorColumns();
  const int width = columns > 0 ? columns : UsualColumns;
  return width >= MinimumColumns ? width : 0;
}

void ClearLine(RunDisplay& display, int columns) {
  if (display.shownLength == 0) return;
  const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns - 1) : display.shownLength;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::min(display.shownLength, width)), "");
  display.shownLength = 0;
}

// The progress line for a terminal of `columns`: at most columns - 1
// characters, so that the cursor never reaches the last column and the
// terminal never wraps the line.
std::string ProgressLine(const RunDisplay& display, const RunReport& report, int columns) {
  const std::int32_t total = report.totalBlocks;
  const std::int32_t done = report.blocksDone;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - display.started).count();
  char phase[32], tail[64];
  std::snprintf(phase, sizeof phase, "%-14s", display.phase.c_str());
  std::snprintf(tail, sizeof tail, "%d/%d blocks  %lld:%02lld", done, total, static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  // The bar's room is reckoned with the widest count, so that the line keeps
  // its shape while the count grows.
  char widest[64];
  std::snprintf(widest, sizeof widest, "%d/%d blocks  %lld:%02lld", total, total, static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  const int limit = columns - 1;
  const int room = limit - static_cast<int>(std::strlen(phase) + std::max(std::strlen(tail), std::strlen(widest))) -
                   4;  // " [", "] "
  std::string line = phase;
  if (room >= LeastBarWidth) {
    const int bar = std::min(room, MostBarWidth);
    const int filled = total > 0 ? static_cast<int>(std::int64_t{bar} * std::clamp(done, 0, total) / total) : 0;
    line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(bar - filled), '.') + "] ";
  } else {
    line += ' ';
  }
  line += tail;
  if (line.size() > static_cast<std::size_t>(limit)) line.resize(static_cast<std::size_t>(limit));
  return line;
}

void DrawLine(RunDisplay& display, const RunReport& report, int columns) {
  const std::string line = ProgressLine(display, report, columns);
  // Spaces cover what a longer line before left on the screen.
  const std::size_t shown = std::min(std::max(display.shownLength, line.size()), static_cast<std::size_t>(columns - 1));
  const int pad = static_cast<int>(shown - line.size());
  std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
  std::fflush(stderr);
  display.shownLength = shown;
}

}  // namespace

RunDisplay MakeRunDisplay(bool quiet) {
  RunDisplay display;
  display.quiet = quiet;
  display.terminal = platform::StandardErrorIsTerminal();
  display.started = Clock::now();
  return display;
}

void ShowRunReport(RunDisplay& display, const RunReport& report) {
  std::string phase = display.phase;
  if (report.newWorker) {
    phase = display.firstWorker ? ProgrammingText : ReprogrammingText;
    display.firstWorker = false;
  } else if (report.state == RunState::CardResetting) {
    phase = ResettingText;
  }
  const bool newPhase = phase != display.phase;
  display.phase = phase;
  if (display.quiet || report.ended || phase.empty()) return;

  const int columns = DrawingColumns(display);
  if (columns > 0) {
    DrawLine(display, report, columns);
    return;
  }
  if (display.shownLength > 0) EndRunDisplay(display);  // the terminal became too narrow
  if (newPhase) {
    Line(phase);
    display.lastProgress = Clock::now();
    return;
  }
  if (report.state == RunState::Running && report.blocksDone != display.lastProgressBlocks &&
      Clock::now() - display.lastProgress >= PlainProgressInterval) {
    Line(report.comment);
    display.lastProgress = Clock::now();
    display.lastProgressBlocks = report.blocksDone;
  }
}

void ShowRunMessage(RunDisplay& display, Priority priority, const std::string& line) {
  ClearLine(display, DrawingColumns(display));
  ErrorLines(priority, line);
}

void EndRunDisplay(RunDisplay& display) {
  if (display.terminal && display.shownLength > 0) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    display.shownLength = 0;
  }
}

}  // namespace qvr::cli
