// Running qvr-card (or any program) as a person or a script would: its
// standard output and standard error apart, standard error on a terminal of
// its own when asked, an interrupt at a chosen moment, and a limit after
// which it is killed. A form of the tests' launcher (tests/support/process.h)
// for the command-line tests.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace qvr::test {

// A signal sent once standard error holds `when` (at once when empty) and
// `after` has passed since the program started (Linux only).
using CliSignal = TimedSignal;

struct CliOptions {
  bool terminal = false;                    // standard error is a pseudo-terminal (Linux only)
  unsigned short columns = 0;               // the terminal's width; 0: it tells none
  std::chrono::milliseconds limit{120000};  // then SIGKILL
  std::vector<CliSignal> sends;             // sent in this order (Linux only)
  std::vector<std::string> environment;     // NAME=VALUE, added to this process's
  bool oneStream = false;                   // standard error into `out` too, as a unit's output
  // NAME=@STDERR: set to "DEVICE:INODE" of the program's standard error, as
  // systemd sets JOURNAL_STREAM for a unit whose output is the journal
  // (Linux only).
};

struct CliResult {
  int exitCode = -1;  // 128 + the signal when one ended it; KilledExitCode at the limit
  std::string out;    // standard output
  std::string err;    // standard error (what the terminal showed); Windows' CR LF read as LF
  std::chrono::milliseconds took{0};
};

CliResult RunCli(const std::string& program, const std::vector<std::string>& args, const CliOptions& options = {});

}  // namespace qvr::test
