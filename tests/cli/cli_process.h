// Running qvr-card (or any program) as a person or a script would: its
// standard output and standard error apart, standard error on a terminal of
// its own when asked, an interrupt at a chosen moment, and a limit after
// which it is killed.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

namespace qvr::test {

// The exit code of a program killed at its limit, as SIGKILL gives it on
// Linux (Windows: the code it is ended with).
inline constexpr int KilledExitCode = 128 + 9;

// This process's id, for names that must not meet another test's.
long ProcessId();

// A signal sent once standard error holds `when` (at once when empty) and
// `after` has passed since the program started (Linux only).
struct CliSignal {
  std::string when;
  int signal = SIGINT;
  std::chrono::milliseconds after{0};
};

struct CliOptions {
  bool terminal = false;                    // standard error is a pseudo-terminal (Linux only)
  unsigned short columns = 0;               // the terminal's width; 0: it tells none
  std::chrono::milliseconds limit{120000};  // then SIGKILL
  std::vector<CliSignal> sends;             // sent in this order
  std::vector<std::string> environment;     // NAME=VALUE, added to this process's
  // NAME=@STDERR: set to "DEVICE:INODE" of the program's standard error, as
  // systemd sets JOURNAL_STREAM for a unit whose output is the journal
  // (Linux only).
};

struct CliResult {
  int exitCode = -1;  // 128 + the signal when one ended it
  std::string out;    // standard output
  std::string err;    // standard error (what the terminal showed); Windows' CR LF read as LF
  std::chrono::milliseconds took{0};
};

CliResult RunCli(const std::string& program, const std::vector<std::string>& args, const CliOptions& options = {});

}  // namespace qvr::test
