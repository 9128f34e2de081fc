// The process's standard streams, for programs run from a shell or a script.
#pragma once

#include <functional>

namespace qvr::platform {

// True when standard error is a terminal (a person watches it), so that a
// progress line may be rewritten in place.
bool StandardErrorIsTerminal();

// True when standard input is a terminal (a console on Windows): a person
// started the program there. A script, a unit or a scheduled task has none.
bool StandardInputIsTerminal();

// The width of the terminal on standard error in columns, asked afresh at
// each call (a window may be resized); 0 when standard error is no terminal
// or the terminal does not tell.
int StandardErrorColumns();

// True when standard error is a stream of the systemd journal: JOURNAL_STREAM
// ("DEVICE:INODE", set by systemd for a unit's output) names the very file
// that standard error is, not one that a parent left behind.
bool StandardErrorIsJournal();
// The same for standard output (a unit's output goes there too).
bool StandardOutputIsJournal();

// Runs `work` with whatever it writes to standard output discarded, and
// puts standard output back afterwards.
void RunWithStandardOutputDiscarded(const std::function<void()>& work);

}  // namespace qvr::platform
