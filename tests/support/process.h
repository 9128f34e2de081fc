// Running programs as child processes, for tests, benchmarks and tools
// written in C++: qvr-card-sim started until its ready line and stopped
// again, and any program run to its end with what it printed collected.
// Linux: fork and exec, signals, a pseudo-terminal on request. Windows:
// CreateProcess with pipes; a stop request is the simulator's stop event
// (simcard/sim_control.h), else the process is ended, and children end with
// the caller (a job object).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvr::test {

// The exit code of a process killed (SIGKILL on Linux; on Windows the code
// it is ended with from outside).
inline constexpr int KilledExitCode = 128 + 9;

// This process's id, for names that must not meet another test's.
long ProcessId();

struct SimProcess {
  pid_t pid = -1;             // the process id
  std::intptr_t output = -1;  // read end of the child's standard output (a handle on Windows)
  std::intptr_t handle = -1;  // Windows: the process handle
};

struct SimulatorStart {
  SimProcess process;                // pid -1 unless it started and printed its ready line
  std::optional<std::string> error;  // why it did not (the child reaped)
};

// Starts `program` with `args` (its standard error stays the caller's) and
// waits until it prints the ready line. The child is sent SIGTERM should the
// calling thread end first. An error when it ends without the line or
// `limit` passes.
SimulatorStart StartSimulator(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit = std::chrono::seconds(20));

// Sends `signal` (SIGTERM by default), then waits; SIGKILL when it has not
// ended after `grace`. Returns the exit code, 128 + the signal when a signal
// ended it, -1 when there was no child. Windows: SIGTERM and SIGINT set the
// simulator's stop event and any other value ends the process at once with
// the exit code 128 + that value, as does the end of `grace`, with
// KilledExitCode.
int StopSimulator(SimProcess& process, std::chrono::milliseconds grace = std::chrono::seconds(10),
                  int signal = SIGTERM);

// A signal sent once standard error holds `when` (at once when empty) and
// `after` has passed since the program started.
struct TimedSignal {
  std::string when;
  int signal = SIGINT;
  std::chrono::milliseconds after{0};
};

struct RunOptions {
  // Set in the program's environment on top of the caller's; a variable
  // without a value is removed.
  std::map<std::string, std::optional<std::string>> environment = {};
  std::string workingDirectory = {};                           // empty: the caller's
  bool separateStandardError = false;                          // standard error into ProgramRun::standardError
  std::chrono::milliseconds limit = std::chrono::seconds(30);  // then the program is killed
  // Linux only: standard error (kept apart) on a pseudo-terminal of its own,
  // `columns` wide (0: the terminal tells no width).
  bool terminal = false;
  unsigned short columns = 0;
  std::vector<TimedSignal> sends = {};  // Linux only: sent in this order
  // Linux only: set in the program's environment to "DEVICE:INODE" of its
  // standard error, as systemd sets JOURNAL_STREAM for a unit whose output
  // is the journal.
  std::string standardErrorVariable = {};
};

struct ProgramRun {
  int exitCode = -1;           // as StopSimulator; -1 when it could not be started or was killed at the limit
  bool killedAtLimit = false;  // the limit passed and the program was killed
  std::string output;          // standard output, with standard error unless kept apart
  std::string standardError;   // with RunOptions::separateStandardError (what the terminal showed)
  std::chrono::milliseconds took{0};
};

// Runs `program args` to its end, its standard input empty, and collects
// what it prints (Windows' CR LF read as LF).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

#ifdef _WIN32
// The same for a whole command line, taken as it stands, as the system runs
// the command of a Run value: the program's path first (in double quotes
// when it holds spaces), then the rest as the program reads it.
ProgramRun RunCommandLine(const std::string& commandLine, const RunOptions& options = {});
#endif

}  // namespace qvr::test
