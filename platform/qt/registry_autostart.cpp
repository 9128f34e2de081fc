// The machine's start-up key on Linux: the XDG autostart directory, one
// desktop entry file per value.
#ifndef _WIN32

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/desktop_entry.h"
#include "platform/qt/registry_key.h"
#include "platform/registry.h"
#include "platform/regular_file.h"

namespace qvr::platform {
namespace {

// Entries are a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 MaxEntrySize = 64 * 1024;

class AutostartKey : public RegistryKey {
 public:
  explicit AutostartKey(QString directory) : directory_(std::move(directory)) {}

  // An entry that is not a regular file (a FIFO is not waited on), cannot
  // be read whole or is too long holds a value of another type.
  StoredValue Read(const std::string& name) const override {
    const QString path = PathOf(name);
    if (!QFileInfo::exists(path)) return {};
    const RegularFile file(path.toStdString());
    if (!file.IsOpen() || file.Size() > MaxEntrySize) return {true, std::nullopt};
    std::string bytes(MaxEntrySize + 1, '\0');
    bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
    if (bytes.size() > MaxEntrySize) return {true, std::nullopt};
    return {true, ReadAutostartEntryValue(bytes)};
  }

  std::optional<KeyFailure> Write(const std::string& name, const std::string& text) override {
    QSaveFile file(PathOf(name));
    const std::string entry = MakeAutostartEntry(name, text);
    const auto size = static_cast<qint64>(entry.size());
    // Every user's session reads the entry, whatever the writer's umask.
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.data(), size) != size ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther) ||
        !file.commit()) {
      return KeyFailure{file.fileName().toStdString(), file.errorString().toStdString()};
    }
    return std::nullopt;
  }

  bool Delete(const std::string& name) override { return QFile::remove(PathOf(name)); }

 private:
  QString PathOf(const std::string& name) const {
    return directory_ + '/' + QString::fromStdString(AutostartFileName(name));
  }

  QString directory_;
};

}  // namespace

std::string AutostartDirectory() {
  // The first absolute directory of XDG_CONFIG_DIRS; relative ones are ignored.
  const QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(':', Qt::SkipEmptyParts);
  for (const QString& dir : dirs) {
    if (QDir::isAbsolutePath(dir)) return (dir + "/autostart").toStdString();
  }
  return "/etc/xdg/autostart";
}

std::unique_ptr<RegistryKey> OpenAutostartKey(bool canCreate, KeyFailure& failure) {
  const std::string directory = AutostartDirectory();
  struct stat st {};
  const bool found = ::stat(directory.c_str(), &st) == 0;
  if (found && S_ISDIR(st.st_mode)) return std::make_unique<AutostartKey>(QString::fromStdString(directory));
  failure = {directory, std::strerror(found ? ENOTDIR : errno)};
  // Something other than a folder in its place is never replaced.
  if (!canCreate || found) return nullptr;
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    failure.reason = error.message();
    return nullptr;
  }
  return std::make_unique<AutostartKey>(QString::fromStdString(directory));
}

}  // namespace qvr::platform

#endif
