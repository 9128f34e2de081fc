// Running programs as child processes, for tests, benchmarks and scripts
// written in C++: qvr-card-sim started until its ready line and stopped
// again, and any program run to its end with what it printed collected.
// Linux: fork and exec, signals. Windows: CreateProcess with pipes; a stop
// request is the simulator's stop event (qvr-card-sim), else the process is
// ended, and children end with the caller (a job object).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvr::simcard {

inline constexpr const char* ReadyLine = "qvr-card-sim: ready";

#ifdef _WIN32
// Windows has no signals: qvr-card-sim also ends, as after SIGTERM, when
// the event of this name followed by its process id is set.
inline constexpr const char* StopEventName = "qvr-card-sim stop ";
// The exit code of a process ended from outside (as by SIGKILL on Linux).
inline constexpr int KilledExitCode = 128 + 9;
#endif

struct SimProcess {
  pid_t pid = -1;             // the process id
  std::intptr_t output = -1;  // read end of the child's standard output (a handle on Windows)
  std::intptr_t handle = -1;  // Windows: the process handle
};

// Starts `program` with `args` (its standard error stays the caller's) and
// waits until it prints the ready line. The child is sent SIGTERM should the
// calling thread end first. False, with `error` and the child reaped, when
// it ends without the line or `limit` passes.
bool StartSimulator(const std::string& program, const std::vector<std::string>& args, SimProcess& process,
                    std::string& error, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Sends `signal` (SIGTERM by default), then waits; SIGKILL when it has not
// ended after `grace`. Returns the exit code, 128 + the signal when a signal
// ended it, -1 when there was no child. Windows: SIGTERM and SIGINT set the
// simulator's stop event (StopEventName) and any other value ends the
// process at once with the exit code 128 + that value, as does the end of
// `grace`, with KilledExitCode.
int StopSimulator(SimProcess& process, std::chrono::milliseconds grace = std::chrono::seconds(10),
                  int signal = SIGTERM);

struct RunOptions {
  // Set in the program's environment on top of the caller's; a variable
  // without a value is removed.
  std::map<std::string, std::optional<std::string>> environment = {};
  std::string workingDirectory = {};                           // empty: the caller's
  bool separateStandardError = false;                          // standard error into ProgramRun::standardError
  std::chrono::milliseconds limit = std::chrono::seconds(30);  // then the program is killed
};

struct ProgramRun {
  int exitCode = -1;          // as StopSimulator; -1 when it could not be started or was killed
  std::string output;         // standard output, with standard error unless kept apart
  std::string standardError;  // with RunOptions::separateStandardError
};

// Runs `program args` to its end, its standard input empty, and collects
// what it prints.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

#ifdef _WIN32
// The same for a whole command line, taken as it stands, as the system runs
// the command of a Run value: the program's path first (in double quotes
// when it holds spaces), then the rest as the program reads it.
ProgramRun RunCommandLine(const std::string& commandLine, const RunOptions& options = {});
#endif

}  // namespace qvr::simcard
