// What a person or a log sees of a run on standard error. On a terminal of
// at least MinimumColumns: one line rewritten in place with the phase, a bar
// of the blocks done out of the total, and the elapsed time, never wider
// than the terminal (which would wrap it at every rewrite). Elsewhere, and on
// narrower terminals: one plain line per phase and at most one progress line
// a second. Quiet: nothing but the messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/cli/error_lines.h"
#include "programming/run_engine.h"

namespace qvr::cli {

inline constexpr int MinimumColumns = 40;

struct RunDisplay {
  bool terminal = false;
  bool quiet = false;
  std::chrono::steady_clock::time_point started;
  std::string phase;                                   // "Programming", "Re-programming", "Card Resetting"
  bool firstWorker = true;                             // the next worker starts the run, not a repeat
  std::chrono::steady_clock::time_point lastProgress;  // plain: when the last progress line went out
  std::int32_t lastProgressBlocks = -1;
  std::size_t shownLength = 0;  // terminal: the length of the line on screen
};

RunDisplay MakeRunDisplay(bool quiet);

// Shows one step's report.
void ShowRunReport(RunDisplay& display, const RunReport& report);
// A line of its own (a message of the worker, a notice) with its priority;
// on a terminal the progress line is cleared first and drawn again at the
// next report.
void ShowRunMessage(RunDisplay& display, Priority priority, const std::string& line);
// Ends the progress line, before the outcome is written.
void EndRunDisplay(RunDisplay& display);

}  // namespace qvr::cli
