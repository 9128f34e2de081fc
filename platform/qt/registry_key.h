// The Linux back ends behind TRegistry: one object per open key.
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
// a folder) and the reason, in the system's words where it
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

// Each gives none when the key does not open; `failure` receives the file or
// folder and why it did not open.
std::unique_ptr<RegistryKey> OpenSettingsFileKey(bool canCreate, KeyFailure& failure);
std::unique_ptr<RegistryKey> OpenAutostartKey(bool canCreate, KeyFailure& failure);

}  // namespace qvr::platform
