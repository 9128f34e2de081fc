// Windows side of the standard streams: a console is what a terminal is on
// Linux, and there is no journal.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/standard_streams.h"

namespace qvr::platform {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so stderr redirected to a file or a pipe
  // counts as no terminal.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // The width of the visible window, not of the buffer: Left 0 and Right 119 give 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool StandardErrorIsJournal() { return false; }

bool StandardOutputIsJournal() { return false; }

void RunWithStandardOutputDiscarded(const std::function<void()>& work) {
  std::fflush(stdout);
  const int output = _fileno(stdout);
  const int saved = _dup(output);
  // _O_NOINHERIT keeps the NUL descriptor out of any process the work starts.
  const int nowhere = _open("NUL", _O_WRONLY | _O_NOINHERIT);
  // If any step fails, the work still runs, and its output goes to the real stdout.
  const bool discarded = saved >= 0 && nowhere >= 0 && _dup2(nowhere, output) == 0;
  work();
  // Flushing before stdout is restored sends the work's buffered output to NUL and not to the
  // restored stream.
  std::fflush(stdout);
  if (discarded) _dup2(saved, output);
  if (saved >= 0) _close(saved);
  if (nowhere >= 0) _close(nowhere);
}

}  // namespace qvr::platform
