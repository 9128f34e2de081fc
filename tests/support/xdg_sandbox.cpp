/*
 * Points XDG_CONFIG_HOME and XDG_CONFIG_DIRS into a private temporary folder for as long as the
 * sandbox lives. It saves their earlier values at construction and, at destruction, puts them
 * back, or unsets them if they were unset. Two helpers read and write whole files as raw bytes.
 */
#include "tests/support/xdg_sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvr::test {
namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

// folder_ is declared before root_, so the folder already exists when root_ takes its path.
XdgSandbox::XdgSandbox()
    : root_(folder_.Path().string()), oldHome_(Env("XDG_CONFIG_HOME")), oldDirs_(Env("XDG_CONFIG_DIRS")) {
  setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
  // /etc/xdg follows the sandbox's folder, so lookups still end at the usual system folder.
  setenv("XDG_CONFIG_DIRS", (SystemConfig() + ":/etc/xdg").c_str(), 1);
}

XdgSandbox::~XdgSandbox() {
  Restore("XDG_CONFIG_HOME", oldHome_);
  Restore("XDG_CONFIG_DIRS", oldDirs_);
}

void XdgSandbox::MakeAutostartDir() const { std::filesystem::create_directories(AutostartDir()); }

void XdgSandbox::BlockConfigHome() const {
  WriteWholeFile(root_ + "/plain-file", "");
  setenv("XDG_CONFIG_HOME", (root_ + "/plain-file/config").c_str(), 1);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  // Missing parent folders are made first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace qvr::test
