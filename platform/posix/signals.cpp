/*
 * Counts SIGINT and SIGTERM in a signal-safe counter that stops at 2, which lets callers tell a
 * first stop request from a repeated one; SIGPIPE is ignored separately.
 */
#include "platform/signals.h"

#include <signal.h>

#include <csignal>

namespace qvr::platform {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void NoteInterrupt(int) {
  if (interrupted < 2) interrupted = interrupted + 1;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptsRequested() { return interrupted; }

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace qvr::platform
