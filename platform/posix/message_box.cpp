// Linux side of the message boxes: whether there is a display. The boxes
// themselves come from the window module.
#include <cstdlib>
#include <cstring>

#include "platform/message_box.h"

namespace qvr::platform {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int SystemMessageBox(const std::string&, const std::string&, std::uint32_t) { return 0; }

bool HaveDisplay() {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return false;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0))
    return false;
  return true;
}

}  // namespace qvr::platform
