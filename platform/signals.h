// Signals that a program run from a shell must meet: Ctrl-C and a polite
// request to end, taken as a request that the program acts on when it can,
// and a reader that went away.
#pragma once

namespace qvr::platform {

// From now on SIGINT and SIGTERM do not end the process: each one is counted
// for InterruptsRequested.
void CatchInterrupts();
// How many SIGINT and SIGTERM came after CatchInterrupts (at most 2: a
// second one asks for more than the first).
int InterruptsRequested();

// Writing to a pipe whose reader has gone fails with an error instead of
// ending the process.
void IgnoreBrokenPipes();

}  // namespace qvr::platform
