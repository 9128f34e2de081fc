/*
 * Picks the program's state folder: /var/lib for root, otherwise XDG_STATE_HOME or home's
 * .local/state. HOME is used only when absolute, with the password database as fallback.
 * MakeStateFolder creates the folder and narrows a newly made per-user one to owner-only access.
 */
#include "platform/state_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace qvr::platform {
namespace {

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = AbsoluteVariable("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

}  // namespace

std::string MachineStateFolder() { return "/var/lib"; }

StateFolder ProgramStateFolder() {
  if (geteuid() == 0) return {MachineStateFolder(), true};
  std::string folder = AbsoluteVariable("XDG_STATE_HOME");
  if (folder.empty()) {
    const std::string home = HomeFolder();
    if (!home.empty()) folder = home + "/.local/state";
  }
  return {folder, false};
}

std::error_code MakeStateFolder(const std::string& folder, bool wholeMachine) {
  std::error_code error;
  // create_directories returns true only when it made something, so an existing folder keeps its
  // permissions.
  if (std::filesystem::create_directories(folder, error) && !wholeMachine)
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  return error;
}

}  // namespace qvr::platform
