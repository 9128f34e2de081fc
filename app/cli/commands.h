// qvr-card: the card from the command line, on the same core as the window
// (the connection, the image, the run engine) and without Qt. What the
// commands share.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::cli {

// Exit codes of the commands that do not run; a run's comes from its
// outcome (programming/run_outcome.h).
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitUsage = 2;  // usage, or an unreadable or invalid image
inline constexpr int ExitNoCard = 3;

struct Options {
  bool json = false;    // one JSON document on standard output (an array for history)
  bool quiet = false;   // nothing on standard output but JSON; no progress
  bool force = false;   // program: an image that fails validation all the same
  bool dryRun = false;  // program, check: everything up to the run, nothing written to the card
};

// With `file` (not empty), also that file's image and the signature beside it.
int StatusCommand(const Options& options, const std::string& file);
// `check` programs only when the card does not run the image; `program`
// always does.
enum class RunKind { Program, Check };
int RunCommand(const Options& options, RunKind kind, const std::string& file);
int HistoryCommand(const Options& options);
// The card and the machine's runs as Prometheus metrics, on standard output
// or written whole into `output`; with the image of `file` when it is not
// empty.
int MetricsCommand(const std::string& output, const std::string& file);

// Connects TheCard as the loader does (QVR_MAPPING_NAME, else the named
// mapping's default name, else the PCI route). True when a card is there.
bool ConnectCard();

}  // namespace qvr::cli
