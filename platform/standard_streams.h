// The process's standard streams, for programs run from a shell or a script.
#pragma once

#include <functional>

namespace qvr::platform {

// True when standard error is a terminal (a person watches it), so that a
// progress line may be rewritten in place.
bool StandardErrorIsTerminal();

// Runs `work` with whatever it writes to standard output discarded, and
// puts standard output back afterwards.
void RunWithStandardOutputDiscarded(const std::function<void()>& work);

}  // namespace qvr::platform
