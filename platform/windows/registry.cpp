// Windows implementation of the registry object: the native registry, each
// key opened with the object's access mask.
#include <windows.h>

#include <algorithm>

#include "platform/windows/registry.h"
#include "platform/windows/system_text.h"

namespace qvr::platform {

namespace {

// A string value longer than this is not taken for a setting.
constexpr DWORD LongestValue = 1 << 16;

// Any root other than CurrentUser is taken as the local machine.
HKEY RootHandle(RootKey root) { return root == RootKey::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

const char* RootName(RootKey root) {
  return root == RootKey::CurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
}

}  // namespace

// Owns one opened HKEY and closes it when destroyed; TRegistry holds it through key_, so resetting
// key_ closes the key. Not copyable, so a key is never closed twice.
class RegistryKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() { RegCloseKey(key_); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY Get() const { return key_; }

 private:
  HKEY key_;
};

TRegistry::TRegistry(std::uint32_t access, RootKey root) : access_(access), root_(root) {}

TRegistry::~TRegistry() = default;

bool TRegistry::OpenKey(const std::string& path, bool canCreate) {
  // Clears the previous key and failure first, so after a failed open no key stays open.
  CloseKey();
  path_ = path;
  HKEY key = nullptr;
  const LSTATUS status = canCreate ? RegCreateKeyExA(RootHandle(root_), path.c_str(), 0, nullptr,
                                                     REG_OPTION_NON_VOLATILE, access_, nullptr, &key, nullptr)
                                   : RegOpenKeyExA(RootHandle(root_), path.c_str(), 0, access_, &key);
  if (status != ERROR_SUCCESS) {
    // Kept, with path_, for WriteString's message, such as "HKEY_CURRENT_USER\Software\X: " and
    // the reason.
    openFailure_ = RootName(root_) + path + ": " + SystemErrorText(static_cast<std::uint32_t>(status));
    return false;
  }
  key_ = std::make_unique<RegistryKey>(key);
  return true;
}

void TRegistry::CloseKey() {
  key_.reset();
  path_.clear();
  openFailure_.clear();
}

bool TRegistry::ValueExists(const std::string& name) const {
  // Asks only whether the value exists; a value of any type counts.
  return key_ && RegQueryValueExA(key_->Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

RegistryText TRegistry::ReadString(const std::string& name) const {
  if (!key_) return {};
  // Given for a failed query other than missing or denied, a value that is not a string, or one
  // over LongestValue bytes.
  const RegistryText notAString{{}, "Invalid data type for \"" + name + "\" (not a string)"};
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks only the type and the byte count: "abc" stored with its zero counts 4.
  LSTATUS status = RegQueryValueExA(key_->Get(), name.c_str(), nullptr, &type, nullptr, &size);
  // Missing, or not to be read with this key's access.
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED) return {};
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > LongestValue) return notAString;
  std::string text(size, '\0');
  // The value can change between the two queries; one that grew no longer fits, the call fails and
  // notAString is returned.
  status = RegQueryValueExA(key_->Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return notAString;
  // Stored with its terminating zero, or without.
  text.resize(std::min<std::size_t>(size, text.size()));
  const std::size_t end = text.find('\0');
  // Text ends at its first zero: "abc\0" of 4 bytes becomes "abc".
  if (end != std::string::npos) text.resize(end);
  return {text, std::nullopt};
}

std::optional<std::string> TRegistry::WriteString(const std::string& name, const std::string& value) {
  const std::string cannotWrite = "Cannot write \"" + name + "\"";
  if (!key_) {
    if (!openFailure_.empty()) return cannotWrite + " to " + openFailure_;
    return cannotWrite + ": no key is open";
  }
  // Checked against the object's own mask, to name the reason before the system refuses.
  if (!(access_ & KeySetValue)) return cannotWrite + ": the key " + path_ + " is open for reading only";
  // Under 65536 characters, so the text with its zero stays within LongestValue and ReadString
  // reads it back.
  if (value.size() >= LongestValue) return cannotWrite + " under " + path_ + ": the text is too long";
  // With its terminating zero.
  const LSTATUS status =
      RegSetValueExA(key_->Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
  if (status != ERROR_SUCCESS) {
    return cannotWrite + " under " + path_ + ": " + SystemErrorText(static_cast<std::uint32_t>(status));
  }
  return std::nullopt;
}

bool TRegistry::DeleteValue(const std::string& name) {
  // A missing value and a refusal both give false.
  return key_ && RegDeleteValueA(key_->Get(), name.c_str()) == ERROR_SUCCESS;
}

}  // namespace qvr::platform
