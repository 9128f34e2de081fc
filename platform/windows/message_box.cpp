// Windows side of the message boxes: MessageBoxA with no owner window.
#include <windows.h>

#include "platform/message_box.h"

namespace qvr::platform {

int SystemMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  return MessageBoxA(nullptr, text.c_str(), caption.c_str(), flags);
}

bool HaveDisplay() { return true; }

}  // namespace qvr::platform
