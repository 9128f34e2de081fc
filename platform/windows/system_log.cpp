#include <windows.h>

#include "platform/system_log.h"

namespace qvr::platform {

void SystemLog(const char* identity, LogPriority priority, const std::string& text) {
  HANDLE source = RegisterEventSourceA(nullptr, identity);
  if (source == nullptr) return;
  const char* strings[] = {text.c_str()};
  ReportEventA(source, priority == LogPriority::Error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr,
               1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace qvr::platform
