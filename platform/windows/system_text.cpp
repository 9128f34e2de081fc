/*
 * Turns a Windows error code into the system's message text for use in messages.
 */
#include "platform/windows/system_text.h"

#include <windows.h>

namespace qvr::platform {

std::string SystemErrorText(std::uint32_t code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  // Trims trailing line breaks, spaces and full stops, e.g. "Access is denied.\r\n" becomes
  // "Access is denied".
  while (length > 0 &&
         (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' || text[length - 1] == '.'))
    --length;
  return length == 0 ? "error " + std::to_string(code) : std::string(text, length);
}

}  // namespace qvr::platform
