/*
 * Answers questions about the standard streams: whether stderr or stdin is a terminal, and
 * stderr's width in columns (0 when unknown). It also tells whether stdout or stderr is the
 * systemd journal, matched by device and inode. RunWithStandardOutputDiscarded runs work with
 * stdout pointed at /dev/null.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvr::platform {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int StandardErrorColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {

bool IsJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // Both numbers in decimal, as systemd writes them.
  const std::string expected = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                               std::to_string(static_cast<unsigned long long>(st.st_ino));
  return expected == stream;
}

}  // namespace

bool StandardErrorIsJournal() { return IsJournal(STDERR_FILENO); }

bool StandardOutputIsJournal() { return IsJournal(STDOUT_FILENO); }

void RunWithStandardOutputDiscarded(const std::function<void()>& work) {
  std::fflush(stdout);
  // The saved copy lets stdout be restored after the work; the flushes before and after keep
  // buffered text from landing on the wrong target.
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool discarded = saved >= 0 && nowhere >= 0 && dup2(nowhere, STDOUT_FILENO) >= 0;
  work();
  std::fflush(stdout);
  if (discarded) dup2(saved, STDOUT_FILENO);
  if (saved >= 0) close(saved);
  if (nowhere >= 0) close(nowhere);
}

}  // namespace qvr::platform
