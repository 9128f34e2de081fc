// Windows: the registry object of the form library, over the registry
// itself. Every key is opened with the object's access mask
// (RegOpenKeyExA, RegCreateKeyExA), and the system refuses what the mask does
// not allow. Each object holds at most one open key, closed by CloseKey, by
// the next OpenKey, or when the object is destroyed. A read or a write that
// fails says why in its result, one line that callers show as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvr::platform {

enum class RootKey { CurrentUser, LocalMachine };  // HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE

// Access masks. Reading needs KEY_QUERY_VALUE (in KeyRead), writing and
// deleting need KEY_SET_VALUE (in KeyWrite).
inline constexpr std::uint32_t KeyQueryValue = 0x0001;
inline constexpr std::uint32_t KeySetValue = 0x0002;
inline constexpr std::uint32_t KeyRead = 0x20019;
inline constexpr std::uint32_t KeyWrite = 0x20006;

// A string value read: its text, or why it cannot be read (`error`, with an
// empty text).
struct RegistryText {
  std::string text;
  std::optional<std::string> error;
};

class RegistryKey;  // the open key

class TRegistry {
 public:
  TRegistry(std::uint32_t access, RootKey root);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens `path` under the root key (case does not matter; '\' separates),
  // creating it when missing and `canCreate` is set. False when it did not
  // open; no key is open then.
  bool OpenKey(const std::string& path, bool canCreate);
  void CloseKey();

  // False when no key is open.
  bool ValueExists(const std::string& name) const;

  // The string value `name`; an empty text when the value is missing or no
  // key is open; an error for a value of another type.
  RegistryText ReadString(const std::string& name) const;

  // Writes (or overwrites) the string value `name`, with its terminating
  // zero. None when it is written; otherwise why not, also when no key is
  // open: the text names the key and the system's reason.
  std::optional<std::string> WriteString(const std::string& name, const std::string& value);

  // Deletes the value `name`; false when it could not (no open key, no such
  // value, or the system refused).
  bool DeleteValue(const std::string& name);

 private:
  std::uint32_t access_;
  RootKey root_;
  std::string path_;  // of the last key opened or tried, for messages
  std::unique_ptr<RegistryKey> key_;
  std::string openFailure_;  // "key: why" the last key tried did not open
};

}  // namespace qvr::platform
