// Reads arbitrary bytes as the log-on entry's desktop file read back, and
// checks that what the window writes reads back as it was written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)qvr::platform::ReadAutostartEntryValue(text);
  (void)qvr::platform::UnescapeDesktopString(text);
  // The bytes as a command line that Set registers: the entry made for it
  // gives it back exactly (a file with a zero byte is not text).
  if (text.find('\0') == std::string::npos) {
    const auto back = qvr::platform::ReadAutostartEntryValue(qvr::platform::MakeAutostartEntry("QVR Load Check", text));
    if (back != text) std::abort();
  }
  return 0;
}
