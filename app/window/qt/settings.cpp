// The two settings on Linux: the remembered file in the settings file of
// QSettings, the startup entry a desktop entry in the machine's autostart
// folder, which every desktop session runs at log-on.
#include "app/window/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/desktop_entry.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace qvr {
namespace {

// Entries are a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t LongestEntry = 64 * 1024;

std::string NotAText(const char* name) { return std::string("Invalid data type for \"") + name + "\" (not a string)"; }

std::string CannotWrite(const char* name, const std::string& where, const std::string& why) {
  return std::string("Cannot write \"") + name + "\" to " + where + ": " + why;
}

// Only a regular file keeps the settings: why anything else at its place is
// never opened (a FIFO would not answer), or nothing.
std::optional<std::string> NotRegular(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : platform::NotRegularFileText;
}

// Why the settings file cannot be written, in the system's words, or
// nothing. Opening it for writing (created when missing, never truncated)
// tells.
std::optional<std::string> WhyNotWritable(const std::string& file) {
  const platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.IsOpen()) return std::strerror(errno);
  return std::nullopt;
}

// Why QSettings could not save a file that can be written: it saves through
// a new file beside it, which its folder must admit.
std::string WhyNotSaved(const std::string& file) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
  return "the file cannot be saved";
}

// QSettings drops the lines that it cannot parse when it writes the file
// back, so such a file is left as it is. QSettings keeps what it parsed of a
// file by its name and reports a format error only when it parses, so a
// private copy of the file is parsed afresh.
bool ParsesCleanly(const QString& file) {
  if (!QFileInfo::exists(file)) return true;
  const QTemporaryDir folder;
  const QString copy = folder.filePath(QStringLiteral("copy.conf"));
  if (!folder.isValid() || !QFile::copy(file, copy)) return false;
  QSettings parsed(copy, QSettings::IniFormat);
  parsed.allKeys();
  return parsed.status() == QSettings::NoError;
}

}  // namespace

// The file of QSettings(SettingsOrganization, SettingsApplication), named
// afresh at each call: QSettings itself takes the folder from the
// environment once per process.
std::string SettingsFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() + "/" +
         SettingsOrganization + "/" + SettingsApplication + ".conf";
}

// Under the first absolute folder of XDG_CONFIG_DIRS; relative ones are
// ignored.
std::string StartupEntryPath() {
  std::string folder = "/etc/xdg";
  for (const QString& dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(':', Qt::SkipEmptyParts)) {
    if (QDir::isAbsolutePath(dir)) {
      folder = dir.toStdString();
      break;
    }
  }
  return folder + "/autostart/" + StartupEntryName + ".desktop";
}

// A text when QSettings reads the value back as one; raw bytes
// (@ByteArray(...)), lists and other typed values (@Variant(...)) are not.
// The file format has no numbers of its own: a number reads as text.
StoredText ReadRememberedFile() {
  const std::string file = SettingsFilePath();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
  const QVariant value = settings.value(RememberedFileValue);
  if (!value.isValid()) return {std::string(), std::nullopt};
  if (value.typeId() != QMetaType::QString) return {std::nullopt, NotAText(RememberedFileValue)};
  return {value.toString().toStdString(), std::nullopt};
}

std::optional<std::string> WriteRememberedFile(const std::string& fileName) {
  const std::string file = SettingsFilePath();
  const auto failed = [&](const std::string& why) { return CannotWrite(RememberedFileValue, file, why); };
  if (auto why = NotRegular(file)) return failed(*why);
  if (!ParsesCleanly(QString::fromStdString(file))) return failed("the file cannot be parsed");
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
  if (error) return failed(error.message());
  if (auto why = WhyNotWritable(file)) return failed(*why);
  QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
  settings.setValue(RememberedFileValue, QString::fromStdString(fileName));
  settings.sync();
  if (settings.status() != QSettings::NoError) return failed(WhyNotSaved(file));
  return std::nullopt;
}

// An entry that is not a regular file (a FIFO is not waited on), that cannot
// be read whole, is too long, is not text or has no X-QVR-Value line holds
// no command line of ours.
StoredText ReadStartupEntry() {
  const std::string path = StartupEntryPath();
  if (!QFileInfo::exists(QString::fromStdString(path))) return {};
  const platform::RegularFile file(path);
  std::string bytes(LongestEntry + 1, '\0');
  bytes.resize(file.IsOpen() ? file.ReadAt(0, bytes.data(), bytes.size()) : 0);
  std::optional<std::string> commandLine;
  if (file.IsOpen() && bytes.size() <= LongestEntry) commandLine = platform::ReadAutostartEntryValue(bytes);
  if (!commandLine) return {std::nullopt, NotAText(StartupEntryName)};
  return {commandLine, std::nullopt};
}

// The autostart folder is the machine's: it is never made here. Every user's
// session reads the entry, whatever the writer's umask.
std::optional<std::string> SetStartupEntry(const std::string& commandLine) {
  QSaveFile file(QString::fromStdString(StartupEntryPath()));
  const std::string entry = platform::MakeAutostartEntry(StartupEntryName, commandLine);
  const auto size = static_cast<qint64>(entry.size());
  if (!file.open(QIODevice::WriteOnly) || file.write(entry.data(), size) != size ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther) ||
      !file.commit()) {
    return CannotWrite(StartupEntryName, file.fileName().toStdString(), file.errorString().toStdString());
  }
  return std::nullopt;
}

// Only the entry file itself is removed, never a folder in its place.
std::optional<std::string> ClearStartupEntry() {
  const std::string path = StartupEntryPath();
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  return "Cannot remove " + path + ": " + std::strerror(errno);
}

}  // namespace qvr
