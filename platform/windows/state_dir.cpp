#include <cstdlib>

#include "platform/state_dir.h"

namespace qvr::platform {

namespace {

// A folder named by an environment variable, when it holds an absolute path
// ("C:\..." or "\\server\...").
std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  const std::string folder = value;
  const bool drive = folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
  const bool share = folder.rfind("\\\\", 0) == 0;
  return drive || share ? folder : std::string();
}

}  // namespace

StateFolder ProgramStateFolder() { return {AbsoluteVariable("LOCALAPPDATA"), false}; }

std::string MachineStateFolder() { return {}; }

}  // namespace qvr::platform
