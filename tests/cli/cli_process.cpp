/*
 * Runs a program as a child with standard input from /dev/null and its output and error on pipes
 * or a pseudo-terminal, then collects both until they end. The parent polls so it can kill the
 * child at the limit and send each listed signal in turn. It then reaps the child and records the
 * exit code and duration.
 */
#include "tests/cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace qvr::test {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps each inherited entry whose name no added entry sets, then appends the added ones, so an
// added HOME=x replaces the inherited HOME.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& a : added) replaced = replaced || a.substr(0, a.find('=')) == name;
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  return entries;
}

// The pointers point into the strings' buffers, so `texts` must outlive them unchanged; the final
// null ends the array as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads what `fd` has into `text`; false at its end (a terminal whose other
// side has closed reports EIO).
bool Drain(int fd, std::string& text) {
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // A read of 0 is end of stream, and any error but EINTR or EAGAIN ends it too, including a
  // terminal's EIO.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

long ProcessId() { return static_cast<long>(getpid()); }

CliResult RunCli(const std::string& program, const std::vector<std::string>& args, const CliOptions& options) {
  CliResult result;
  std::vector<std::string> argTexts{program};
  argTexts.insert(argTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = EnvironmentWith(options.environment);
  std::vector<char*> argv = Pointers(argTexts);
  std::vector<char*> envp = Pointers(envTexts);

  int outPipe[2], errFds[2];
  // Close-on-exec keeps these descriptors out of the executed program; the dup2 copies on 0, 1 and
  // 2 lack the flag and survive.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (options.terminal) {
    winsize size{};
    size.ws_col = options.columns;
    size.ws_row = options.columns > 0 ? 24 : 0;
    if (openpty(&errFds[0], &errFds[1], nullptr, nullptr, &size) != 0) return result;
    fcntl(errFds[0], F_SETFD, FD_CLOEXEC);
    fcntl(errFds[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(errFds, O_CLOEXEC) != 0) {
    return result;
  }

  // Variables that name the standard error the program gets.
  struct stat errStat {};
  // Checking size > 8 leaves a name before the suffix; substr keeps "NAME=" and appends DEV:INO,
  // e.g. JOURNAL_STREAM=@STDERR becomes JOURNAL_STREAM=DEV:INO.
  if (fstat(errFds[1], &errStat) == 0)
    for (auto& entry : envTexts)
      if (entry.size() > 8 && entry.compare(entry.size() - 8, 8, "=@STDERR") == 0)
        entry =
            entry.substr(0, entry.size() - 7) + std::to_string(errStat.st_dev) + ":" + std::to_string(errStat.st_ino);
  // The entries rewritten above may own new buffers, so the pointers are taken again.
  envp = Pointers(envTexts);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errFds[1], STDERR_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Without this the read ends would never report end of stream, since the parent would still hold
  // writers.
  close(outPipe[1]);
  close(errFds[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errFds[0]);
    return result;
  }

  bool outOpen = true, errOpen = true, killed = false;
  std::size_t signalled = 0;
  while (outOpen || errOpen) {
    const auto now = Clock::now();
    if (!killed && now - start >= options.limit) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (signalled < options.sends.size()) {
      const CliSignal& next = options.sends[signalled];
      // An empty `when` is found at 0, so that signal waits only for `after`; each signal waits
      // for the one before it.
      if (now - start >= next.after && result.err.find(next.when) != std::string::npos) {
        kill(pid, next.signal);
        ++signalled;
      }
    }
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errFds[0] : -1, POLLIN, 0}};
    // The 10 ms timeout brings the loop back to the limit and signal checks when nothing arrives.
    if (poll(fds, 2, 10) <= 0) continue;
    if (fds[0].revents != 0) outOpen = Drain(outPipe[0], result.out);
    if (fds[1].revents != 0) errOpen = Drain(errFds[0], result.err);
  }
  close(outPipe[0]);
  close(errFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

}  // namespace qvr::test
