// Windows side of the signals: Ctrl+C and Ctrl+Break at the console are
// counted as Ctrl-C and SIGTERM are on Linux. Windows has no SIGPIPE: a
// write to a pipe whose reader has gone already fails with an error.
#include <windows.h>

#include <atomic>

#include "platform/signals.h"

namespace qvr::platform {
namespace {

std::atomic<int> interrupted{0};

// Runs on a thread of the system's; TRUE keeps the process alive.
BOOL WINAPI NoteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int seen = interrupted.load();
  while (seen < 2 && !interrupted.compare_exchange_weak(seen, seen + 1)) {
  }
  return TRUE;
}

}  // namespace

void CatchInterrupts() {
  // A process started with CREATE_NEW_PROCESS_GROUP begins with Ctrl+C
  // ignored; a handler of its own is called all the same once this is undone.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

int InterruptsRequested() { return interrupted.load(); }

void IgnoreBrokenPipes() {}

}  // namespace qvr::platform
