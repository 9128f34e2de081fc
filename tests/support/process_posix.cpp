#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/unique_fd.h"
#include "simcard/sim_control.h"

extern char** environ;

namespace qvr::test {

namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// While reading, how often a child that has ended is looked for (a child of
// its own may still hold the streams open) and signals due are sent.
constexpr std::chrono::milliseconds EndCheckInterval{10};

std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// "NAME=value" entries: this process's environment with `changes` made.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

struct Pipe {
  UniqueFd read, write;
};

// A pipe whose read end does not block; both ends closed on exec.
bool MakePipe(Pipe& pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.Reset(fds[0]);
  pipe.write.Reset(fds[1]);
  return fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
}

// A pseudo-terminal `columns` wide (0: it tells no width): the program's end
// (write) and this process's (read, not blocking); both closed on exec.
bool MakeTerminal(Pipe& terminal, unsigned short columns) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = columns > 0 ? 24 : 0;
  int mine = -1, its = -1;
  if (openpty(&mine, &its, nullptr, nullptr, &size) != 0) return false;
  terminal.read.Reset(mine);
  terminal.write.Reset(its);
  return fcntl(mine, F_SETFD, FD_CLOEXEC) == 0 && fcntl(its, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(mine, F_SETFL, O_NONBLOCK) == 0;
}

// "DEVICE:INODE" of the open file `fd`.
std::string FileIdentity(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Forks and runs `program` in `workingDirectory` (empty: here) with
// `environment`: standard input empty, standard output into `output`,
// standard error into `errors` (-1: the caller's). Everything the child
// needs is made before the fork.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, char** environment,
            const std::string& workingDirectory, int output, int errors) {
  std::vector<char*> argv = ArgumentVector(program, args);
  const UniqueFd empty(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!empty.IsOpen()) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
    dup2(empty.Get(), STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    execve(program.c_str(), argv.data(), environment);
    _exit(127);
  }
  return pid;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `pid` until `deadline` (only looks when it has passed). True
// with its exit code when it ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& exitCode) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      exitCode = ExitCodeOf(status);
      return true;
    }
    if (done < 0 && errno != EINTR) {
      exitCode = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Kills `pid` and reaps it; its exit code.
int Kill(pid_t pid) {
  kill(pid, SIGKILL);
  int exitCode = -1;
  WaitUntil(pid, Clock::now() + std::chrono::seconds(60), exitCode);
  return exitCode;
}

// Waits for something to read on the open ones of `fds`, `limit` at most.
void AwaitInput(std::vector<pollfd>& fds, Clock::time_point deadline,
                std::chrono::milliseconds limit = std::chrono::milliseconds::max()) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const auto wait = std::clamp(left, std::chrono::milliseconds(0), limit);
  poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait.count(), 1 << 30)));
}

// Appends what `fd` holds now to `text`. False at the end of the stream.
bool ReadAvailable(int fd, std::string& text) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
}

struct Stream {
  UniqueFd fd;
  std::string* text;
};

// Sends signal `next` of `sends` when it is due (one at a time, so that a
// program sees them apart): `started` is when the program started, `errors`
// what its standard error holds.
void SendDue(pid_t pid, const std::vector<TimedSignal>& sends, std::size_t& next, Clock::time_point started,
             const std::string& errors) {
  if (next < sends.size() && Clock::now() - started >= sends[next].after &&
      errors.find(sends[next].when) != std::string::npos) {
    kill(pid, sends[next].signal);
    ++next;
  }
}

// Reads `streams` until each has ended, `pid` has ended or `deadline`
// passes, sending `sends` as they come due (the last stream is standard
// error). True with the exit code when the child ended in time.
bool Collect(pid_t pid, std::vector<Stream>& streams, Clock::time_point started, Clock::time_point deadline,
             const std::vector<TimedSignal>& sends, int& exitCode) {
  const auto readAll = [&] {
    for (Stream& stream : streams)
      if (stream.fd.IsOpen() && !ReadAvailable(stream.fd.Get(), *stream.text)) stream.fd.Reset();
  };
  std::size_t nextSignal = 0;
  for (;;) {
    SendDue(pid, sends, nextSignal, started, *streams.back().text);
    std::vector<pollfd> open;
    for (const Stream& stream : streams)
      if (stream.fd.IsOpen()) open.push_back({stream.fd.Get(), POLLIN, 0});
    // Its output has ended; the process itself follows at once.
    if (open.empty()) return WaitUntil(pid, Clock::now() + std::chrono::seconds(10), exitCode);
    if (Clock::now() >= deadline) return false;
    AwaitInput(open, deadline, EndCheckInterval);
    readAll();
    if (WaitUntil(pid, Clock::now(), exitCode)) {
      readAll();  // what it wrote before it ended
      return true;
    }
  }
}

}  // namespace

long ProcessId() { return static_cast<long>(getpid()); }

SimulatorStart StartSimulator(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) {
  SimulatorStart start;
  SimProcess& process = start.process;
  Pipe output;
  if (MakePipe(output)) process.pid = Spawn(program, args, environ, {}, output.write.Get(), -1);
  if (process.pid < 0) {
    start.error = "cannot start " + program + ": " + std::strerror(errno);
    return start;
  }
  process.output = output.read.Release();
  output.write.Reset();
  const auto deadline = Clock::now() + limit;
  const std::string wanted = std::string(simcard::ReadyLine) + "\n";
  std::string text;
  while (text.find(wanted) == std::string::npos) {
    if (Clock::now() >= deadline) {
      StopSimulator(process);
      start.error = program + " printed no ready line in time";
      return start;
    }
    const int fd = static_cast<int>(process.output);
    std::vector<pollfd> watched{{fd, POLLIN, 0}};
    AwaitInput(watched, deadline);
    if (!ReadAvailable(fd, text)) {
      const int code = StopSimulator(process);
      start.error = program + " ended (exit code " + std::to_string(code) + ") without its ready line";
      return start;
    }
  }
  return start;
}

int StopSimulator(SimProcess& process, std::chrono::milliseconds grace, int signal) {
  if (process.pid <= 0) return -1;
  kill(process.pid, signal);
  int exitCode = -1;
  if (!WaitUntil(process.pid, Clock::now() + grace, exitCode)) exitCode = Kill(process.pid);
  if (process.output >= 0) close(static_cast<int>(process.output));
  process = SimProcess{};
  return exitCode;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  ProgramRun run;
  const bool apart = options.separateStandardError || options.terminal;
  Pipe output, errors;
  if (!MakePipe(output)) return run;
  if (options.terminal ? !MakeTerminal(errors, options.columns) : apart && !MakePipe(errors)) return run;
  const int errorsFd = apart ? errors.write.Get() : output.write.Get();
  auto changes = options.environment;
  if (!options.standardErrorVariable.empty()) changes[options.standardErrorVariable] = FileIdentity(errorsFd);
  std::vector<std::string> variables;
  std::vector<char*> environment;
  if (!changes.empty()) {
    variables = EnvironmentWith(changes);
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
  }
  const auto started = Clock::now();
  const pid_t pid = Spawn(program, args, changes.empty() ? environ : environment.data(), options.workingDirectory,
                          output.write.Get(), errorsFd);
  output.write.Reset();
  errors.write.Reset();
  if (pid < 0) return run;

  std::vector<Stream> streams;
  streams.push_back({std::move(output.read), &run.output});
  if (apart) streams.push_back({std::move(errors.read), &run.standardError});
  if (!Collect(pid, streams, started, started + options.limit, options.sends, run.exitCode)) {
    Kill(pid);
    run.exitCode = -1;
    run.killedAtLimit = true;
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return run;
}

}  // namespace qvr::test
