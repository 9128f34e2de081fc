#include "platform/whole_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace qvr::platform {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Opens the regular file at `path` for writing with `flags`, or makes it.
// A link is not followed (O_NOFOLLOW) and nothing waits (O_NONBLOCK, which
// a regular file ignores): a FIFO without a reader fails at once, and one
// with a reader, or a device, is refused once opened.
std::optional<std::string> OpenRegular(const std::string& path, int flags, unsigned permissions, UniqueFd& fd) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : std::string(NotRegularFileText);
  constexpr int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  fd.Reset(::open(path.c_str(), flags | common | O_CREAT | O_EXCL, 0600));
  if (fd.IsOpen()) {
    if (::fchmod(fd.Get(), permissions) != 0) return ErrorText(errno);
    return std::nullopt;
  }
  if (errno != EEXIST) return ErrorText(errno);
  fd.Reset(::open(path.c_str(), flags | common));
  if (!fd.IsOpen()) return errno == ELOOP || errno == ENXIO ? std::string(NotRegularFileText) : ErrorText(errno);
  if (::fstat(fd.Get(), &st) != 0) return ErrorText(errno);
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : std::string(NotRegularFileText);
  return std::nullopt;
}

// A write that the file system took only in part (a full disk, a file size
// limit) leaves a torn line at the end of the file: it is cut off again as
// long as nothing was written after it, so that the next record is not
// glued to it.
std::string PartWritten(int fd, std::size_t written, std::size_t whole) {
  std::string text =
      "only " + std::to_string(written) + " of the record's " + std::to_string(whole) + " bytes could be written";
  struct stat st {};
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end >= static_cast<off_t>(written) && ::fstat(fd, &st) == 0 && st.st_size == end &&
      ::ftruncate(fd, end - static_cast<off_t>(written)) == 0)
    return text + " (the disk is full?), and the part was removed again";
  return text + " (the disk is full?); the part stays at the end of the file";
}

std::optional<std::string> WriteOnce(UniqueFd fd, std::string_view bytes) {
  ssize_t written = -1;
  do {
    written = ::write(fd.Get(), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  const int writeError = errno;
  std::optional<std::string> part;
  if (written >= 0 && static_cast<std::size_t>(written) != bytes.size())
    part = PartWritten(fd.Get(), static_cast<std::size_t>(written), bytes.size());
  const bool closed = ::close(fd.Release()) == 0;
  if (written < 0) return ErrorText(writeError);
  if (part) return part;
  if (!closed) return ErrorText(errno);
  return std::nullopt;
}

// True when the file open as `fd` is empty or ends with a line feed.
bool EndsWithLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return true;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

}  // namespace

std::optional<std::string> AppendLine(const std::string& path, std::string_view line, unsigned permissions) {
  UniqueFd fd;
  if (auto problem = OpenRegular(path, O_RDWR | O_APPEND, permissions, fd)) return problem;
  if (EndsWithLine(fd.Get())) return WriteOnce(std::move(fd), line);
  std::string started = "\n";
  started += line;
  return WriteOnce(std::move(fd), started);
}

std::optional<std::string> ReplaceWhole(const std::string& path, std::string_view bytes, unsigned permissions) {
  UniqueFd fd;
  if (auto problem = OpenRegular(path, O_WRONLY | O_TRUNC, permissions, fd)) return problem;
  return WriteOnce(std::move(fd), bytes);
}

}  // namespace qvr::platform
