#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdlib>
#include <filesystem>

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

// The access list of a folder of ours in the machine's state folder, kept
// apart from what the state folder hands down: the system and the
// administrators full control; the machine's users read, write and delete
// (the "modify" right: 0x1301BF) on the folder and on the files made in it.
constexpr const char* SharedFolderAccess = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";

}  // namespace

StateFolder ProgramStateFolder() { return {AbsoluteVariable("LOCALAPPDATA"), false}; }

std::string MachineStateFolder() { return AbsoluteVariable("ProgramData"); }

std::error_code MakeStateFolder(const std::string& name, bool wholeMachine) {
  namespace fs = std::filesystem;
  const fs::path folder(name);
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) fs::create_directories(folder.parent_path(), error);
  if (error) return error;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (wholeMachine) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(SharedFolderAccess, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
      return {static_cast<int>(GetLastError()), std::system_category()};
    attributes.lpSecurityDescriptor = descriptor;
  }
  const bool made = CreateDirectoryA(folder.string().c_str(), &attributes) != FALSE;
  const DWORD madeError = GetLastError();
  if (descriptor != nullptr) LocalFree(descriptor);
  // Another program may have made it in the meantime; a file in its way is
  // no folder.
  if (!made && (madeError != ERROR_ALREADY_EXISTS || !fs::is_directory(folder, error)))
    return error ? error : std::error_code(static_cast<int>(madeError), std::system_category());
  return {};
}

}  // namespace qvr::platform
