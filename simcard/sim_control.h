// What a program that starts qvr-card-sim sees of it: the line it prints once
// it serves, and on Windows, which has no signals, the event that asks it to
// stop.
#pragma once

namespace qvr::simcard {

// Printed once on standard output when the card is served.
inline constexpr const char* ReadyLine = "qvr-card-sim: ready";

#ifdef _WIN32
// qvr-card-sim also ends, as after SIGTERM, when the event of this name
// followed by its process id is set.
inline constexpr const char* StopEventName = "qvr-card-sim stop ";
#endif

}  // namespace qvr::simcard
