// The system log, where an administrator finds what programs did on the
// machine without a person watching. Linux: syslog(3) under the program's
// name (journalctl -t NAME shows its lines). Windows: the Application event
// log, from the event source WindowsEventSource (which the installer
// registers; an event from a source that is not registered is still
// written), event id 1 for Notice and 2 for Error; the event's text is the
// given text, then the program's name on a line of its own.
#pragma once

#include <string>

namespace qvr::platform {

inline constexpr const char* WindowsEventSource = "QVR Firmware Loader";

enum class LogPriority {
  Error,   // LOG_ERR; an error event, id 2
  Notice,  // LOG_NOTICE; an information event, id 1
};

// One line of `identity`, a text that lives as long as the program (a string
// constant). Nothing is reported when the log cannot be reached.
void SystemLog(const char* identity, LogPriority priority, const std::string& text);

}  // namespace qvr::platform
