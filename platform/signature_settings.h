// The machine's settings for signed images: whether an image without a good
// signature by a trusted key may be programmed (the policy), and the public
// keys it trusts, as administrators keep them on each system.
//
// Linux: the folder /etc/qvr (QVR_CONFIG_DIR names another): its file
// `policy` holds a line `signatures = off|unattended|always` (blank lines
// and lines starting with '#' ignored; no file: off), and every `*.pub` in
// its folder `trusted-keys/` is a trusted key.
// Windows: the value `Signatures` under
// HKLM\Software\Policies\QVR\Firmware Loader (where Group Policy writes; no
// value: off); every `*.pub` in the folder `trusted-keys` beside the program,
// and every string value under that policy key's subkey `TrustedKeys`.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvr::platform {

inline constexpr const char* ConfigFolderVariable = "QVR_CONFIG_DIR";

enum class SignaturePolicy {
  Off,         // nothing is refused for its signature
  Unattended,  // runs that nobody watches program only a good signature by a trusted key
  Always,      // every run does; the window's Program button asks a person
};

// The word of each policy, as the setting spells it and as programs show it.
const char* SignaturePolicyWord(SignaturePolicy policy);

struct SignaturePolicySetting {
  SignaturePolicy policy = SignaturePolicy::Off;
  // A setting that cannot be read or understood: why. The policy is then
  // Always, the safe answer.
  std::optional<std::string> problem;
};

// Reads the setting afresh on every call.
SignaturePolicySetting ReadSignaturePolicy();

// A trusted key as stored: where it came from (a file's path, a registry
// value's name) and its text, a public-key file's whole text or its one
// base64 line. A key file that cannot be read, or is larger than any key
// file is, comes with its problem instead of a text.
struct StoredKey {
  std::string source;
  std::string text;
  std::optional<std::string> problem;
};

// Every trusted key, in the order of their names within each place.
std::vector<StoredKey> ReadTrustedKeys();

// The longest file taken as a policy or a key file; longer ones are refused.
inline constexpr std::size_t SettingFileLimit = 4096;

// The policy in a setting's text: a whole policy file (Linux) or a
// registry value's text (Windows, just the word). Shared by both systems.
SignaturePolicySetting ParseSignaturePolicyFile(const std::string& text);
SignaturePolicySetting ParseSignaturePolicyWord(const std::string& word);

// A small setting file read whole: its text, or why not (missing set when
// there is no such file). Files over `limit` bytes are refused.
struct SmallFile {
  std::string text;
  bool missing = false;
  std::optional<std::string> problem;
};
SmallFile ReadSmallFile(const std::string& path, std::size_t limit);

// The `*.pub` files of `folder`, sorted by name, each read with
// ReadSmallFile. None when the folder is missing.
std::vector<StoredKey> ReadKeyFolder(const std::string& folder);

}  // namespace qvr::platform
