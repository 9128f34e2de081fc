#include "app/cli/run_display.h"

#include <algorithm>
#include <cstdio>

#include "platform/standard_streams.h"

namespace qvr::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int BarWidth = 24;
constexpr auto PlainProgressInterval = std::chrono::seconds(1);

void Line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void ClearLine(RunDisplay& display) {
  if (display.shownLength == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(display.shownLength), "");
  display.shownLength = 0;
}

void DrawLine(RunDisplay& display, const RunReport& report) {
  const std::int32_t total = report.TotalBlocks;
  const std::int32_t done = report.BlocksDone;
  const int filled = total > 0 ? static_cast<int>(std::int64_t{BarWidth} * done / total) : 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - display.started).count();
  char line[160];
  const int length = std::snprintf(line, sizeof line, "%-14s [%s%s] %d/%d blocks  %lld:%02lld", display.phase.c_str(),
                                   std::string(static_cast<std::size_t>(filled), '#').c_str(),
                                   std::string(static_cast<std::size_t>(BarWidth - filled), '.').c_str(), done, total,
                                   static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  const std::size_t shown = static_cast<std::size_t>(std::max(length, 0));
  // Spaces cover what a longer line before left on the screen.
  const int pad = display.shownLength > shown ? static_cast<int>(display.shownLength - shown) : 0;
  std::fprintf(stderr, "\r%s%*s", line, pad, "");
  std::fflush(stderr);
  display.shownLength = shown + static_cast<std::size_t>(pad);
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
  if (report.NewWorker) {
    phase = display.firstWorker ? ProgrammingText : ReprogrammingText;
    display.firstWorker = false;
  } else if (report.State == RunState::CardResetting) {
    phase = ResettingText;
  }
  const bool newPhase = phase != display.phase;
  display.phase = phase;
  if (display.quiet || report.Ended || phase.empty()) return;

  if (display.terminal) {
    DrawLine(display, report);
    return;
  }
  if (newPhase) {
    Line(phase);
    display.lastProgress = Clock::now();
    return;
  }
  if (report.State == RunState::Running && report.BlocksDone != display.lastProgressBlocks &&
      Clock::now() - display.lastProgress >= PlainProgressInterval) {
    Line(report.Comment);
    display.lastProgress = Clock::now();
    display.lastProgressBlocks = report.BlocksDone;
  }
}

void ShowRunMessage(RunDisplay& display, const std::string& line) {
  ClearLine(display);
  Line(line);
}

void EndRunDisplay(RunDisplay& display) {
  if (display.terminal && display.shownLength > 0) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    display.shownLength = 0;
  }
}

}  // namespace qvr::cli
