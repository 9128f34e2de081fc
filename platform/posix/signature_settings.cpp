/*
 * Reads the signature policy and trusted keys from a config folder named by an environment
 * variable, or /etc/qvr when that is unset or empty. A missing policy file gives the default; an
 * unreadable one gives "always".
 */
#include "platform/signature_settings.h"

#include <cstdlib>

namespace qvr::platform {
namespace {

std::string ConfigFolder() {
  const char* folder = std::getenv(ConfigFolderVariable);
  return folder != nullptr && folder[0] != '\0' ? folder : "/etc/qvr";
}

}  // namespace

SignaturePolicySetting ReadSignaturePolicy() {
  const SmallFile file = ReadSmallFile(ConfigFolder() + "/policy", SettingFileLimit);
  if (file.missing) return {};
  if (file.problem) return {SignaturePolicy::Always, *file.problem + "; taking \"always\""};
  SignaturePolicySetting setting = ParseSignaturePolicyFile(file.text);
  if (setting.problem) setting.problem = ConfigFolder() + "/policy: " + *setting.problem;
  return setting;
}

std::vector<StoredKey> ReadTrustedKeys() { return ReadKeyFolder(ConfigFolder() + "/trusted-keys"); }

}  // namespace qvr::platform
