// The two settings on Windows: values in the registry, read and written
// with the registry object and the access masks that each use asks for.
#include "app/window/settings.h"

#include <utility>

#include "platform/windows/registry.h"

namespace qvr {
namespace {

std::string SettingsKey() { return std::string("Software\\") + SettingsOrganization + "\\" + SettingsApplication; }

// The value `name` of `key`, opened without creating it. A key that is there
// reads a missing value as an empty text when `missingIsEmpty`.
StoredText ReadValue(platform::RootKey root, const std::string& key, const char* name, bool missingIsEmpty) {
  platform::TRegistry reg(platform::KeyRead, root);
  if (!reg.OpenKey(key, false) || (!missingIsEmpty && !reg.ValueExists(name))) return {};
  platform::RegistryText read = reg.ReadString(name);
  if (read.error) return {std::nullopt, std::move(read.error)};
  return {std::move(read.text), std::nullopt};
}

// A key that does not open fails the write, which then names it.
std::optional<std::string> WriteValue(platform::RootKey root, const std::string& key, bool canCreate, const char* name,
                                      const std::string& text) {
  platform::TRegistry reg(platform::KeyWrite, root);
  reg.OpenKey(key, canCreate);
  return reg.WriteString(name, text);
}

}  // namespace

StoredText ReadRememberedFile() {
  return ReadValue(platform::RootKey::CurrentUser, SettingsKey(), RememberedFileValue, true);
}

// The key is created when it is missing.
std::optional<std::string> WriteRememberedFile(const std::string& fileName) {
  return WriteValue(platform::RootKey::CurrentUser, SettingsKey(), true, RememberedFileValue, fileName);
}

StoredText ReadStartupEntry() {
  return ReadValue(platform::RootKey::LocalMachine, StartupEntryKey, StartupEntryName, false);
}

std::optional<std::string> SetStartupEntry(const std::string& commandLine) {
  return WriteValue(platform::RootKey::LocalMachine, StartupEntryKey, false, StartupEntryName, commandLine);
}

// The system says only that a deletion failed; whether the entry is still
// there is asked afresh.
std::optional<std::string> ClearStartupEntry() {
  {
    platform::TRegistry reg(platform::KeyWrite, platform::RootKey::LocalMachine);
    if (reg.OpenKey(StartupEntryKey, false) && reg.DeleteValue(StartupEntryName)) return std::nullopt;
  }
  const StoredText left = ReadStartupEntry();
  if (!left.text && !left.error) return std::nullopt;
  return std::string("Cannot delete \"") + StartupEntryName + "\" under HKEY_LOCAL_MACHINE\\" + StartupEntryKey;
}

}  // namespace qvr
