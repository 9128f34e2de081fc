/*
 * Logs one line to syslog under the given identity and process id, opening and closing the log
 * each time.
 */
#include "platform/system_log.h"

#include <syslog.h>

namespace qvr::platform {

void SystemLog(const char* identity, LogPriority priority, const std::string& text) {
  openlog(identity, LOG_PID, LOG_USER);
  syslog(priority == LogPriority::Error ? LOG_ERR : LOG_NOTICE, "%s", text.c_str());
  closelog();
}

}  // namespace qvr::platform
