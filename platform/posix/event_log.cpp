// Linux side of the system's record: syslog(3), under the program's name.
#include <syslog.h>

#include "platform/event_log.h"

namespace qvr::platform {

void ReportSystemEvent(const char*, EventKind kind, std::uint16_t, const std::string& text) {
  syslog(LOG_USER | (kind == EventKind::Error ? LOG_ERR : LOG_NOTICE), "%s", text.c_str());
}

}  // namespace qvr::platform
