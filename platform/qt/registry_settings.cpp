// The per-user key, kept by QSettings in the settings file.
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/regular_file.h"
#include "platform/unique_fd.h"

#include "platform/qt/registry_key.h"
#include "platform/registry.h"

namespace qvr::platform {
namespace {

// QSettings drops the lines that it cannot parse when it writes the file
// back: such a file is reported and left as it is.
constexpr const char* CannotParseText = "the file cannot be parsed";

// Why the settings file cannot be written, in the system's words, or
// nothing. Opening it for writing (created when missing, never truncated)
// tells; a FIFO or a device at its place is not waited on.
std::optional<std::string> WhyNotWritable(const std::string& file) {
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.IsOpen()) return std::strerror(errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return NotRegularFileText;
  return std::nullopt;
}

// Why QSettings could not save a file that can be written: it saves through
// a new file beside it, which its folder must admit.
std::string WhyNotSaved(const std::string& file) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
  return "the file cannot be saved";
}

class SettingsKey : public RegistryKey {
 public:
  SettingsKey(QString location, QSettings::Format format) : location_(std::move(location)), format_(format) {}

  StoredValue Read(const std::string& name) const override {
    const QSettings settings(location_, format_);
    const QString key = QString::fromStdString(name);
    if (!settings.contains(key)) return {};
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString) return {true, std::nullopt};
    return {true, value.toString().toStdString()};
  }

  std::optional<KeyFailure> Write(const std::string& name, const std::string& text) override {
    const std::string where = location_.toStdString();
    if (!ParsesCleanly()) return KeyFailure{where, CannotParseText};
    QSettings settings(location_, format_);
    if (auto why = WhyNotWritable(where)) return KeyFailure{where, *why};
    settings.setValue(QString::fromStdString(name), QString::fromStdString(text));
    settings.sync();
    if (settings.status() == QSettings::NoError) return std::nullopt;
    return KeyFailure{where, WhyNotSaved(where)};
  }

  bool Delete(const std::string& name) override {
    if (!ParsesCleanly()) return false;
    QSettings settings(location_, format_);
    const QString key = QString::fromStdString(name);
    if (!settings.contains(key)) return false;
    settings.remove(key);
    settings.sync();
    return settings.status() == QSettings::NoError;
  }

 private:
  // Whether QSettings reads the whole file without a format error. QSettings
  // keeps what it parsed of a file by its name and says so only when it
  // parses, so a private copy of the file is parsed afresh.
  bool ParsesCleanly() const {
    if (format_ != QSettings::IniFormat || !QFileInfo::exists(location_)) return true;
    const QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.conf"));
    if (!folder.isValid() || !QFile::copy(location_, copy)) return false;
    QSettings parsed(copy, format_);
    parsed.allKeys();
    return parsed.status() == QSettings::NoError;
  }

  QString location_;
  QSettings::Format format_;
};

}  // namespace

std::string SettingsFilePath() {
  return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Marrowfield/Tallyburn.conf")
      .toStdString();
}

std::unique_ptr<RegistryKey> OpenSettingsFileKey(bool canCreate, KeyFailure& failure) {
  const std::string file = SettingsFilePath();
  failure.where = file;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // Only a regular file is the key; anything else is never opened.
    if (!S_ISREG(st.st_mode)) {
      failure.reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : NotRegularFileText;
      return nullptr;
    }
  } else {
    failure.reason = std::strerror(errno);
    if (!canCreate) return nullptr;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    if (error) {
      failure.reason = error.message();
      return nullptr;
    }
    if (auto why = WhyNotWritable(file)) {
      failure.reason = *why;
      return nullptr;
    }
  }
  // The same file and format as QSettings("Marrowfield", "Tallyburn"), named
  // afresh at each open so that a change of XDG_CONFIG_HOME is followed.
  return std::make_unique<SettingsKey>(QString::fromStdString(file), QSettings::IniFormat);
}

}  // namespace qvr::platform
