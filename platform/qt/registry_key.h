// The back ends behind TRegistry: one object per open key.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qvr::platform {

struct StoredValue {
  bool exists = false;
  std::optional<std::string> text;  // none for a value that is not a string
};

// Why a key could not be opened or written: where the key is kept (a file or
// a folder, or the native key) and the reason, in the system's words where it
// gives one.
struct KeyFailure {
  std::string where;
  std::string reason;
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual StoredValue Read(const std::string& name) const = 0;
  // No failure on success.
  virtual std::optional<KeyFailure> Write(const std::string& name, const std::string& text) = 0;
  virtual bool Delete(const std::string& name) = 0;
};

// Each gives none when the key does not open.
#ifdef _WIN32
// `path` begins with the root key's name ("HKEY_CURRENT_USER\...").
std::unique_ptr<RegistryKey> OpenNativeKey(const std::string& path, bool canCreate);
#else
// `failure` receives the file or folder and why it did not open.
std::unique_ptr<RegistryKey> OpenSettingsFileKey(bool canCreate, KeyFailure& failure);
std::unique_ptr<RegistryKey> OpenAutostartKey(bool canCreate, KeyFailure& failure);
#endif

}  // namespace qvr::platform
