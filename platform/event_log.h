// The system's record of what a program did, for administrators: the Event
// Log on Windows, the system log on Linux.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::platform {

enum class EventKind { Information, Error };

// Writes one event with `text`. Windows: in the Application log, from the
// event source `source` (RegisterEventSourceA, ReportEventA) with the event
// id `id`; a source that no installer registered is still written, as
// Windows allows. Linux: one syslog(3) message under the program's name,
// priority notice or err (`source` and `id` are not used there). Nothing is
// said when the log cannot be written: the caller's work goes on.
void ReportSystemEvent(const char* source, EventKind kind, std::uint16_t id, const std::string& text);

}  // namespace qvr::platform
