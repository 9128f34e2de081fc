/*
 * Emulates part of a registry API over other stores. TRegistry opens a key by root and path, and
 * only two fixed paths map to a back end: a settings file for the current user and the autostart
 * store for the machine. The paths are compared case-insensitively, without surrounding
 * backslashes. Reads and deletes give nothing when no key is open or the access mask lacks the
 * needed bit. WriteString throws ERegistryException with a message naming the step that failed.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cctype>

#include "platform/qt/registry_key.h"

namespace qvr::platform {
namespace {

// Key paths compare as the registry compares them: without regard to case,
// and without leading or trailing separators.
std::string NormalKeyPath(const std::string& path) {
  std::string out = path;
  const auto notSeparator = [](char c) { return c != '\\'; };
  out.erase(out.begin(), std::find_if(out.begin(), out.end(), notSeparator));
  out.erase(std::find_if(out.rbegin(), out.rend(), notSeparator).base(), out.end());
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// `failure` becomes "where: why" when a back end tells why its key did not
// open.
std::unique_ptr<RegistryKey> OpenBackEndKey(RootKey root, const std::string& path, bool canCreate,
                                            std::string& failure) {
  const std::string normal = NormalKeyPath(path);
  KeyFailure why;
  std::unique_ptr<RegistryKey> key;
  if (root == RootKey::CurrentUser && normal == NormalKeyPath("Software\\Marrowfield\\Tallyburn")) {
    key = OpenSettingsFileKey(canCreate, why);
  } else if (root == RootKey::LocalMachine &&
             normal == NormalKeyPath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run")) {
    key = OpenAutostartKey(canCreate, why);
  }
  // A path matching neither back end, or a back end that fails without naming a place, leaves
  // failure untouched, and WriteString then uses its generic message.
  if (!key && !why.where.empty()) failure = why.where + ": " + why.reason;
  return key;
}

}  // namespace

TRegistry::TRegistry(std::uint32_t access, RootKey root) : access_(access), root_(root) {}

TRegistry::~TRegistry() = default;

bool TRegistry::OpenKey(const std::string& path, bool canCreate) {
  // Closing first clears openFailure_, so a stale reason never outlives a new attempt; path_ is
  // kept even when opening fails, for use in the error text.
  CloseKey();
  key_ = OpenBackEndKey(root_, path, canCreate, openFailure_);
  path_ = path;
  return key_ != nullptr;
}

void TRegistry::CloseKey() {
  key_.reset();
  path_.clear();
  openFailure_.clear();
}

bool TRegistry::ValueExists(const std::string& name) const {
  return key_ && (access_ & KeyQueryValue) && key_->Read(name).exists;
}

std::string TRegistry::ReadString(const std::string& name) const {
  if (!key_ || !(access_ & KeyQueryValue)) return {};
  const StoredValue value = key_->Read(name);
  if (!value.exists) return {};
  // A value that exists but holds no text is a type mismatch and throws rather than reading as
  // empty.
  if (!value.text) throw ERegistryException("Invalid data type for \"" + name + "\" (not a string)");
  return *value.text;
}

// Where the key lives is named: the settings file or the autostart folder.
void TRegistry::WriteString(const std::string& name, const std::string& value) {
  const std::string cannotWrite = "Cannot write \"" + name + "\"";
  if (!key_) {
    if (!openFailure_.empty()) throw ERegistryException(cannotWrite + " to " + openFailure_);
    throw ERegistryException(cannotWrite + ": " +
                             (path_.empty() ? "no key is open" : "the key " + path_ + " could not be opened"));
  }
  if (!(access_ & KeySetValue)) {
    throw ERegistryException(cannotWrite + ": the key " + path_ + " is open for reading only");
  }
  if (auto failure = key_->Write(name, value)) {
    throw ERegistryException(cannotWrite + " to " + failure->where + ": " + failure->reason);
  }
}

bool TRegistry::DeleteValue(const std::string& name) { return key_ && (access_ & KeySetValue) && key_->Delete(name); }

}  // namespace qvr::platform
