// Windows side of the system's record: the Event Log's Application log.
#include <windows.h>

#include "platform/event_log.h"

namespace qvr::platform {

void ReportSystemEvent(const char* source, EventKind kind, std::uint16_t id, const std::string& text) {
  HANDLE log = RegisterEventSourceA(nullptr, source);
  if (log == nullptr) return;
  const char* strings[] = {text.c_str()};
  ReportEventA(log, kind == EventKind::Error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, 1, 0,
               strings, nullptr);
  DeregisterEventSource(log);
}

}  // namespace qvr::platform
