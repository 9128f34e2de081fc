#include "platform/whole_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvr::platform {
namespace {

std::optional<std::string> WriteOnce(const std::string& path, std::string_view bytes, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | flags, 0644);
  if (fd < 0) return std::string(std::strerror(errno));
  ssize_t written = -1;
  do {
    written = write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  const int writeError = errno;
  const bool closed = close(fd) == 0;
  if (written < 0) return std::string(std::strerror(writeError));
  if (static_cast<std::size_t>(written) != bytes.size()) return std::string("only part of the record was written");
  if (!closed) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AppendWhole(const std::string& path, std::string_view bytes) {
  return WriteOnce(path, bytes, O_APPEND);
}

std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view bytes) {
  return WriteOnce(path, bytes, O_TRUNC);
}

}  // namespace qvr::platform
