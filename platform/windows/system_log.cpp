/*
 * Writes one message to the Windows event log under WindowsEventSource, registering and
 * deregistering the source on every call.
 */
#include <windows.h>

#include "platform/system_log.h"

namespace qvr::platform {

namespace {

constexpr DWORD NoticeEventId = 1;
constexpr DWORD ErrorEventId = 2;

}  // namespace

void SystemLog(const char* identity, LogPriority priority, const std::string& text) {
  HANDLE source = RegisterEventSourceA(nullptr, WindowsEventSource);
  if (source == nullptr) return;
  // The identity goes on its own line after the text, inside the single insertion string.
  const std::string message = text + "\r\n" + identity;
  const char* strings[] = {message.c_str()};
  const bool error = priority == LogPriority::Error;
  // Error maps to the error type with ID 2; every other priority is logged as information with ID
  // 1.
  ReportEventA(source, error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, error ? ErrorEventId : NoticeEventId,
               nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace qvr::platform
