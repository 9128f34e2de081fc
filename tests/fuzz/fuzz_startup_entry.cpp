// Reads arbitrary bytes as the log-on entry's command line as read back
// (the registry value on Windows, the desktop entry's value on Linux), as
// the window takes the registered executable from it: both systems' rules
// give a part of the entry, and the entry that the window registers gives
// back the executable it names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/window/settings.h"
#include "platform/startup_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvr::platform;
  const std::string entry(reinterpret_cast<const char*>(data), size);

  // Linux: the program, the run of spaces, then a parameter that starts
  // with no space and holds no two in a row.
  const CommandLineParts parts = SplitTrailingParameter(entry);
  if (!entry.starts_with(parts.program) || !entry.ends_with(parts.parameter)) std::abort();
  if (parts.program.size() + parts.parameter.size() > entry.size()) std::abort();
  if (parts.parameter.starts_with(' ') || parts.parameter.find("  ") != std::string::npos) std::abort();
  if (parts.program.size() < entry.size() && parts.program.ends_with(' ')) std::abort();
  if (StripTrailingParameter(entry) != parts.program) std::abort();

  // Windows: the entry up to its last '.' (not the first character), then
  // ".exe"; the entry whole without one.
  const std::string exe = ReplaceExtensionWithExe(entry);
  if (exe != entry && (!exe.ends_with(".exe") || !entry.starts_with(exe.substr(0, exe.size() - 4)))) std::abort();

  // The entry that Set registers for an executable at `entry`.
  const std::string registered = entry + "  " + qvr::StartupEntryParameter;
  if (!entry.ends_with(' ') && StripTrailingParameter(registered) != entry) std::abort();
  if (entry.size() > 4 && entry.ends_with(".exe") && ReplaceExtensionWithExe(registered) != entry) std::abort();
  (void)RegisteredExecutablePath(entry);
  return 0;
}
