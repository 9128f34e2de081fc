// The system log, where an administrator finds what programs did on the
// machine without a person watching. Linux: syslog(3) under the program's
// name (journalctl -t NAME shows its lines). Windows: the Application event
// log, with the program's name as the event source.
#pragma once

#include <string>

namespace qvr::platform {

enum class LogPriority {
  Error,   // LOG_ERR; an error event
  Notice,  // LOG_NOTICE; an information event
};

// One line of `identity`, a text that lives as long as the program (a string
// constant). Nothing is reported when the log cannot be reached.
void SystemLog(const char* identity, LogPriority priority, const std::string& text);

}  // namespace qvr::platform
