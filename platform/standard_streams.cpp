/*
 * Checks whether standard error is a terminal, and runs work with standard output sent to
 * /dev/null or to standard error, then restores it.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qvr::platform {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void RunWithStandardOutputAside(OutputAside where, const std::function<void()>& work) {
  std::fflush(stdout);
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  const int target = where == OutputAside::Nowhere ? open("/dev/null", O_WRONLY | O_CLOEXEC) : STDERR_FILENO;
  // If any step fails, work runs with standard output unchanged and nothing is restored.
  const bool aside = saved >= 0 && target >= 0 && dup2(target, STDOUT_FILENO) >= 0;
  work();
  std::fflush(stdout);
  if (aside) dup2(saved, STDOUT_FILENO);
  if (saved >= 0) close(saved);
  if (where == OutputAside::Nowhere && target >= 0) close(target);
}

}  // namespace qvr::platform
