/*
 * Reads the firmware loader's signature policy and trusted keys from the machine-wide policy key
 * under HKEY_LOCAL_MACHINE. ReadValue fetches one size-bounded string value and records whether it
 * exists and what went wrong. ReadSignaturePolicy turns any problem into the "always" policy, with
 * a message that names the registry path. ReadTrustedKeys first takes the keys from a trusted-keys
 * folder beside the executable, then adds the registry values, sorted by name.
 */
#include "platform/signature_settings.h"

#include <windows.h>

#include <algorithm>

#include "platform/executable_path.h"

namespace qvr::platform {
namespace {

constexpr const char* PolicyKey = "Software\\Policies\\QVR\\Firmware Loader";
constexpr const char* TrustedKeysKey = "Software\\Policies\\QVR\\Firmware Loader\\TrustedKeys";

// A string value, bounded; none when the value is missing.
struct RegistryText {
  // True whenever the value exists, even when reading it then fails; callers use it to tell a
  // missing value (no setting) from a broken one.
  bool present = false;
  std::string text;
  std::optional<std::string> problem;
};

RegistryText ReadValue(HKEY key, const char* name) {
  RegistryText result;
  DWORD type = 0;
  DWORD size = 0;
  // With no buffer, the call only reports the type and the byte size, and that size bounds the
  // read below.
  LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return result;
  result.present = true;
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    result.problem = "not a string value";
    return result;
  }
  if (size > SettingFileLimit) {
    result.problem = "longer than " + std::to_string(SettingFileLimit) + " bytes";
    return result;
  }
  // One byte more than the reported size; only `size` is offered to the second call.
  std::string text(size + 1, '\0');
  DWORD read = size;
  status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read);
  // The value can change between the two calls; a value that grew in between is refused rather
  // than cut short.
  if (status != ERROR_SUCCESS || read > size) {
    result.problem = "cannot be read";
    return result;
  }
  // Registry strings usually carry a terminating zero, and the loop after this drops any number of
  // them, so "always\0" compares as "always".
  text.resize(read);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  result.text = text;
  return result;
}

}  // namespace

SignaturePolicySetting ReadSignaturePolicy() {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, PolicyKey, 0, KEY_QUERY_VALUE, &key);
  // No policy key at all means no setting, the default-constructed result.
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  const std::string where = std::string("HKLM\\") + PolicyKey + "\\Signatures";
  // A key that exists but cannot be opened is not ignored: it falls back to "always".
  if (opened != ERROR_SUCCESS) return {SignaturePolicy::Always, where + ": cannot be read; taking \"always\""};
  const RegistryText value = ReadValue(key, "Signatures");
  RegCloseKey(key);
  if (!value.present) return {};
  if (value.problem) return {SignaturePolicy::Always, where + ": " + *value.problem + "; taking \"always\""};
  // Only the problem text from the shared word parser gets the registry path put in front of it.
  SignaturePolicySetting setting = ParseSignaturePolicyWord(value.text);
  if (setting.problem) setting.problem = where + ": " + *setting.problem;
  return setting;
}

std::vector<StoredKey> ReadTrustedKeys() {
  std::string folder = OwnExecutablePath();
  const auto slash = folder.find_last_of("\\/");
  // Keeps the executable's folder and its separator, e.g. "C:\QVR\loader.exe" gives
  // "C:\QVR\trusted-keys"; with no separator at all the name is relative to the working folder.
  folder = slash == std::string::npos ? std::string("trusted-keys") : folder.substr(0, slash + 1) + "trusted-keys";
  std::vector<StoredKey> keys = ReadKeyFolder(folder);

  HKEY key = nullptr;
  // Without the registry key, only the folder's keys are returned.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TrustedKeysKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return keys;
  std::vector<std::string> names;
  // Room for the longest name a value may have (16383 characters).
  std::string name(16384, '\0');
  // Stops at the first failure, which includes the end of the list (ERROR_NO_MORE_ITEMS), and
  // after 1024 values at most.
  for (DWORD index = 0; index < 1024; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), length);
  }
  // Sorting orders the registry keys by name, whatever order enumeration gave.
  std::sort(names.begin(), names.end());
  for (const std::string& each : names) {
    const RegistryText value = ReadValue(key, each.c_str());
    const std::string source = std::string("HKLM\\") + TrustedKeysKey + "\\" + each;
    std::optional<std::string> problem;
    if (value.problem) problem = source + ": " + *value.problem;
    // A broken value is still listed, with empty text and its problem, so the caller can report
    // it.
    keys.push_back({source, value.text, problem});
  }
  RegCloseKey(key);
  return keys;
}

}  // namespace qvr::platform
