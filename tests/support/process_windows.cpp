#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "simcard/sim_control.h"
#include "tests/support/process.h"

namespace qvr::test {

namespace {

using Clock = std::chrono::steady_clock;

// How often pipes and processes are looked at: anonymous pipes cannot be
// waited on, and Wine offers nothing better between processes.
constexpr std::chrono::milliseconds PollInterval{5};

// Closes a handle when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~Handle() { Reset(); }

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle_, nullptr); }
  void Reset(HANDLE handle = nullptr) {
    if (IsOpen()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The job that every child joins: closed with this process, it ends them
// all, so that no child outlives a test that crashed.
HANDLE ChildrenJob() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectA(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  return job;
}

// One argument as the C runtime's command-line parser reads it back.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = Quoted(program);
  for (const auto& arg : args) line += " " + Quoted(arg);
  return line;
}

struct CaseBlind {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
    });
  }
};

// An environment block: this process's environment with `changes` made
// (names compared as Windows does, without regard to case).
std::string EnvironmentBlock(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string, CaseBlind> variables;
  std::vector<std::string> hidden;  // "=C:=C:\..." entries, kept as they are
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
      const std::string text = entry;
      const auto equals = text.find('=', 1);
      if (text.front() == '=' || equals == std::string::npos) {
        hidden.push_back(text);
      } else {
        variables[text.substr(0, equals)] = text.substr(equals + 1);
      }
    }
    FreeEnvironmentStringsA(strings);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::string block;
  for (const auto& entry : hidden) block += entry + '\0';
  for (const auto& [name, value] : variables) block += name + "=" + value + '\0';
  return block + '\0';
}

// A pipe whose read end stays with this process and whose write end the
// child inherits.
bool MakePipe(Handle& read, Handle& write) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inherited, 0)) return false;
  read.Reset(r);
  write.Reset(w);
  return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

struct Started {
  Handle process;
  DWORD id = 0;
};

// Starts `line` (`program`, when not empty, names the program file) with
// standard input empty, standard output into `output` and standard error
// into `errors` (the caller's when none).
bool Spawn(const std::string& program, std::string line, const std::string* environment,
           const std::string& workingDirectory, HANDLE output, HANDLE errors, Started& started) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const Handle empty(
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = empty.Get();
  startup.hStdOutput = output;
  startup.hStdError = errors != nullptr ? errors : GetStdHandle(STD_ERROR_HANDLE);
  std::string block = environment != nullptr ? *environment : std::string();
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED, environment != nullptr ? block.data() : nullptr,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info))
    return false;
  if (const HANDLE job = ChildrenJob()) AssignProcessToJobObject(job, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  started.process.Reset(info.hProcess);
  started.id = info.dwProcessId;
  return true;
}

// True, with the exit code, when `process` has ended by `deadline`.
bool WaitUntil(HANDLE process, Clock::time_point deadline, int& exitCode) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
  if (WaitForSingleObject(process, wait) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  exitCode = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
  return true;
}

int Kill(HANDLE process) {
  TerminateProcess(process, KilledExitCode);
  int exitCode = -1;
  WaitUntil(process, Clock::now() + std::chrono::seconds(60), exitCode);
  return exitCode;
}

// Appends what `pipe` holds now to `text`. False at the end of the stream.
bool ReadAvailable(HANDLE pipe, std::string& text) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char chunk[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) || n == 0) return false;
    text.append(chunk, n);
  }
}

// Programs write their text with CR LF; callers compare it as on Linux.
std::string WithLineFeeds(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  return out;
}

struct Stream {
  Handle pipe;
  std::string* text;
};

// Reads `streams` until `process` ends (then what is left in them) or
// `deadline` passes. True with the exit code when it ended in time. A
// child of its own that keeps a stream open does not hold this up.
bool Collect(HANDLE process, std::vector<Stream>& streams, Clock::time_point deadline, int& exitCode) {
  const auto readAll = [&] {
    for (Stream& stream : streams)
      if (stream.pipe.IsOpen() && !ReadAvailable(stream.pipe.Get(), *stream.text)) stream.pipe.Reset();
  };
  for (;;) {
    readAll();
    if (WaitUntil(process, Clock::now(), exitCode)) {
      readAll();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    WaitForSingleObject(process, static_cast<DWORD>(PollInterval.count()));
  }
}

}  // namespace

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

SimulatorStart StartSimulator(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) {
  SimulatorStart start;
  SimProcess& process = start.process;
  Handle read, write;
  Started started;
  if (!MakePipe(read, write) ||
      !Spawn(program, CommandLine(program, args), nullptr, {}, write.Get(), nullptr, started)) {
    start.error = "cannot start " + program + ": error " + std::to_string(GetLastError());
    return start;
  }
  write.Reset();
  process.pid = static_cast<pid_t>(started.id);
  process.handle = reinterpret_cast<std::intptr_t>(started.process.Release());
  process.output = reinterpret_cast<std::intptr_t>(read.Release());
  const auto deadline = Clock::now() + limit;
  const std::string wanted = std::string(simcard::ReadyLine) + "\n";
  std::string text;
  while (WithLineFeeds(text).find(wanted) == std::string::npos) {
    if (Clock::now() >= deadline) {
      StopSimulator(process);
      start.error = program + " printed no ready line in time";
      return start;
    }
    if (!ReadAvailable(reinterpret_cast<HANDLE>(process.output), text)) {
      const int code = StopSimulator(process);
      start.error = program + " ended (exit code " + std::to_string(code) + ") without its ready line";
      return start;
    }
    std::this_thread::sleep_for(PollInterval);
  }
  return start;
}

int StopSimulator(SimProcess& process, std::chrono::milliseconds grace, int signal) {
  if (process.pid <= 0) return -1;
  const auto handle = reinterpret_cast<HANDLE>(process.handle);
  bool asked = false;
  if (signal == SIGTERM || signal == SIGINT) {
    const std::string name = simcard::StopEventName + std::to_string(process.pid);
    const Handle stop(OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    asked = stop.IsOpen() && SetEvent(stop.Get());
  } else {
    asked = TerminateProcess(handle, static_cast<UINT>(128 + signal));
  }
  int exitCode = -1;
  if (!asked || !WaitUntil(handle, Clock::now() + grace, exitCode)) exitCode = Kill(handle);
  CloseHandle(handle);
  CloseHandle(reinterpret_cast<HANDLE>(process.output));
  process = SimProcess{};
  return exitCode;
}

namespace {

// Runs `line` (see Spawn) to its end.
ProgramRun Run(const std::string& program, const std::string& line, const RunOptions& options) {
  ProgramRun run;
  Handle outputRead, outputWrite, errorsRead, errorsWrite;
  if (!MakePipe(outputRead, outputWrite) || (options.separateStandardError && !MakePipe(errorsRead, errorsWrite)))
    return run;
  const std::string environment = EnvironmentBlock(options.environment);
  const auto start = Clock::now();
  Started started;
  const bool spawned =
      Spawn(program, line, options.environment.empty() ? nullptr : &environment, options.workingDirectory,
            outputWrite.Get(), options.separateStandardError ? errorsWrite.Get() : outputWrite.Get(), started);
  outputWrite.Reset();
  errorsWrite.Reset();
  if (!spawned) return run;

  std::vector<Stream> streams;
  streams.push_back({std::move(outputRead), &run.output});
  if (options.separateStandardError) streams.push_back({std::move(errorsRead), &run.standardError});
  if (!Collect(started.process.Get(), streams, start + options.limit, run.exitCode)) {
    Kill(started.process.Get());
    run.exitCode = -1;
    run.killedAtLimit = true;
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  run.output = WithLineFeeds(run.output);
  run.standardError = WithLineFeeds(run.standardError);
  return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  return Run(program, CommandLine(program, args), options);
}

ProgramRun RunCommandLine(const std::string& commandLine, const RunOptions& options) {
  return Run({}, commandLine, options);
}

}  // namespace qvr::test
