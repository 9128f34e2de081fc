// Reads arbitrary bytes as the loader's settings file, read back as the
// window does when it opens (the input up to its first zero byte), in a
// configuration folder of the process's own: the remembered file is a text
// or a one-line error, never both. The rest of the input, when it is UTF-8
// text (as the window's file name field holds), is remembered in that file
// and must read back as it was written.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QString>

#include "app/window/settings.h"

namespace {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME, a folder in TMPDIR (or /tmp) removed when the process
// ends.
struct ConfigFolder {
  std::string path;
  ConfigFolder() {
    std::string name = (fs::temp_directory_path() / "qvr-fuzz-config-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    path = name;
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~ConfigFolder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

// QSettings takes a file it has read before for unchanged while its size
// and time stamp are: each version of the file gets a time stamp of its own.
void Touch(const std::string& file) {
  static long long stamp = 0;
  ++stamp;
  std::error_code error;
  fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(stamp)), error);
  if (error) std::abort();
}

bool OneLine(const qvr::StoredText& read) {
  return !read.error || (!read.error->empty() && read.error->find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const ConfigFolder folder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string bytes = input.substr(0, zero);
  const std::string file = qvr::SettingsFilePath();
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  Touch(file);

  const qvr::StoredText read = qvr::ReadRememberedFile();
  if (read.text.has_value() == read.error.has_value() || !OneLine(read)) std::abort();

  if (zero == std::string::npos) return 0;
  const std::string name = input.substr(zero + 1);
  if (QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toStdString() != name ||
      name.find('\0') != std::string::npos)
    return 0;
  if (const auto problem = qvr::WriteRememberedFile(name)) {
    if (problem->empty() || problem->find('\n') != std::string::npos) std::abort();
    return 0;
  }
  Touch(file);
  const qvr::StoredText back = qvr::ReadRememberedFile();
  if (back.error || back.text != name) std::abort();
  return 0;
}
