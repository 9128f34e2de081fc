#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qvr::platform {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void RunWithStandardOutputDiscarded(const std::function<void()>& work) {
  std::fflush(stdout);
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
