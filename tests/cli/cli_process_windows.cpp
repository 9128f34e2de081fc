// Windows side of running qvr-card as a script would: CreateProcess with
// pipes. There is no pseudo-terminal to hand a program (a console's screen
// is not a stream), and no interrupt is sent: Wine delivers no console
// event to another process (GenerateConsoleCtrlEvent fails there).
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

#include "tests/cli/cli_process.h"

namespace qvr::test {
namespace {

using Clock = std::chrono::steady_clock;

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
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// Appends what `pipe` holds now to `text`; false at the end of the stream.
bool ReadAvailable(HANDLE pipe, std::string& text) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  while (available > 0) {
    char chunk[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) || n == 0) return false;
    text.append(chunk, n);
    available -= n;
  }
  return true;
}

// The program writes text lines with CR LF; they are compared as on Linux.
std::string WithLineFeeds(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  return out;
}

}  // namespace

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

CliResult RunCli(const std::string& program, const std::vector<std::string>& args, const CliOptions& options) {
  CliResult result;
  std::string line = Quoted(program);
  for (const auto& arg : args) line += " " + Quoted(arg);

  // The environment: this process's, with the options' variables set while
  // the program starts (runs from several threads take turns).
  static std::mutex environmentMutex;
  std::unique_lock environmentLock(environmentMutex);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& entry : options.environment) {
    const std::string name = entry.substr(0, entry.find('='));
    char old[32768];
    const DWORD length = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    saved.emplace_back(
        name, length > 0 && length < sizeof old ? std::optional<std::string>(std::string(old, length)) : std::nullopt);
    SetEnvironmentVariableA(name.c_str(), entry.substr(entry.find('=') + 1).c_str());
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  CreatePipe(&outRead, &outWrite, &inherited, 0);
  CreatePipe(&errRead, &errWrite, &inherited, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE empty =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = empty;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  const auto start = Clock::now();
  const bool started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &info) != FALSE;
  for (const auto& [name, value] : saved) SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
  environmentLock.unlock();
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(empty);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  CloseHandle(info.hThread);

  bool killed = false;
  for (bool ended = false; !ended;) {
    ended = WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0;
    ReadAvailable(outRead, result.out);
    ReadAvailable(errRead, result.err);
    const auto now = Clock::now();
    if (!ended && !killed && now - start >= options.limit) {
      TerminateProcess(info.hProcess, KilledExitCode);
      killed = true;
    }
  }
  ReadAvailable(outRead, result.out);
  ReadAvailable(errRead, result.err);
  CloseHandle(outRead);
  CloseHandle(errRead);
  DWORD code = 0;
  result.exitCode = GetExitCodeProcess(info.hProcess, &code) ? static_cast<int>(code) : -1;
  CloseHandle(info.hProcess);
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  result.out = WithLineFeeds(result.out);
  result.err = WithLineFeeds(result.err);
  return result;
}

}  // namespace qvr::test
