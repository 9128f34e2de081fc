/*
 * Replaces the file at an output path by writing a temporary beside it and renaming that over the
 * target. The constructor first follows the path's chain of symbolic links to its final target. An
 * existing character device or FIFO is opened and written in place, and a directory or other
 * non-regular kind is refused. Write sends all bytes, and Finish sets the permissions, syncs,
 * closes and renames. Any failure records problem_, and Abandon or the destructor removes a
 * leftover temporary.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace qvr::platform {
namespace {

// Links followed before the path is taken for a loop, as the system does.
constexpr int LinkLimit = 40;

// The path that is not a symbolic link at the end of `path`'s chain of links
// (which may not exist yet), or nothing with errno set.
bool FollowLinks(std::string& path) {
  for (int followed = 0;; ++followed) {
    struct stat st {};
    // A missing link target ends the chain with success, so a path that does not exist yet can
    // still be created.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (followed == LinkLimit) {
      errno = ELOOP;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) == sizeof target) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string next(target, static_cast<std::size_t>(n));
    // A relative target is resolved against the link's own folder; for example, /a/b pointing to c
    // gives /a/c. A link path without a slash keeps the target as it is.
    if (next.front() != '/') {
      const auto slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = std::move(next);
  }
}

}  // namespace

OutputFile::OutputFile(const std::string& path, unsigned permissions) : target_(path), permissions_(permissions) {
  if (!FollowLinks(target_)) {
    problem_ = std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::stat(target_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      problem_ = std::strerror(errno);
      return;
    }
  } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    // Devices and pipes cannot be renamed over, so they are written directly and temporary_ stays
    // empty, which Finish takes as a direct write.
    fd_.Reset(::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd_.IsOpen()) {
      problem_ = std::strerror(errno);
    } else if (::fstat(fd_.Get(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
      // Something else took its place in the meantime.
      fd_.Reset();
      problem_ = NotWritableKindText;
    }
    return;
  } else if (S_ISDIR(st.st_mode)) {
    problem_ = std::strerror(EISDIR);
    return;
  } else if (!S_ISREG(st.st_mode)) {
    problem_ = NotWritableKindText;
    return;
  }
  std::string temporary = target_ + ".XXXXXX";
  fd_.Reset(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd_.IsOpen()) {
    problem_ = std::strerror(errno);
    return;
  }
  temporary_ = std::move(temporary);
}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::Abandon(std::string problem) {
  problem_ = std::move(problem);
  fd_.Reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Write(const void* bytes, std::size_t count) {
  if (!fd_.IsOpen()) return false;
  const char* from = static_cast<const char*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::write(fd_.Get(), from + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Abandon(std::strerror(n < 0 ? errno : EIO));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Finish() {
  if (!fd_.IsOpen()) return false;
  if (temporary_.empty()) {
    if (::close(fd_.Release()) != 0) {
      problem_ = std::strerror(errno);
      return false;
    }
    return true;
  }
  // Permissions and fsync go through the still-open descriptor, and the rename comes only after
  // the data is on disk and closed, so the target is swapped for a complete file.
  if (::fchmod(fd_.Get(), static_cast<mode_t>(permissions_)) != 0 || ::fsync(fd_.Get()) != 0 ||
      ::close(fd_.Release()) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    Abandon(std::strerror(errno));
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace qvr::platform
