// What the simulator needs of its system besides the memory: requests to
// stop, its process id, and serving what the route needs beside the memory.
// Linux: SIGINT and SIGTERM; the PCI route's devices as user-space driver
// sockets. Windows: Ctrl+C, Ctrl+Break and closing its console, or the stop
// event (simcard/sim_control.h); the named mapping needs nothing served.
#pragma once

#include <atomic>
#include <cstdint>

#include "simcard/sim/publish.h"

namespace qvr::simcard {

// Before any thread starts: from here on stop requests wait for
// AwaitStopRequest. False when they cannot be taken (the reason on standard error).
bool HoldStopRequests();
// Returns once the simulator is asked to stop.
void AwaitStopRequest();

std::uint32_t OwnProcessId();

// Serves, on threads of its own, what the route needs beside the laid-out
// `memory` until `stop` reads true, its devices given to the memory's group;
// returns once it is served. False when it cannot be (the reason on
// standard error).
bool ServeRoute(PublishedMemory& memory, bool pciRoute, const std::atomic<bool>& stop);
// After `stop` is set: waits for those threads.
void EndRoute();

}  // namespace qvr::simcard
