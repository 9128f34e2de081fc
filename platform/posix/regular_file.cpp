/*
 * Opens a path for reading only when it turns out to be a regular file, and keeps its descriptor,
 * size and permission bits. Otherwise it records the system's error text or a fixed message in
 * problem_. Read retries on interrupts and returns read's result. ReadAt loops pread until count
 * bytes, end of file or an error, and returns how many bytes arrived.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qvr::platform {

RegularFile::RegularFile(const std::string& path) {
  // O_NONBLOCK keeps the open itself from waiting; it is cleared again once
  // the file is known to be a regular one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsOpen()) {
    problem_ = std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    problem_ = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    problem_ = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    problem_ = NotRegularFileText;
  } else if (const int flags = ::fcntl(fd.Get(), F_GETFL);
             flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    problem_ = std::strerror(errno);
  } else {
    // fd_ is set only on this path, so every failure leaves the object without a descriptor.
    fd_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(st.st_size);
    permissions_ = st.st_mode & 07777;
  }
}

std::int64_t RegularFile::Read(void* into, std::size_t count) const {
  ssize_t n;
  do n = ::read(fd_.Get(), into, count);
  while (n < 0 && errno == EINTR);
  return n;
}

std::size_t RegularFile::ReadAt(std::uint64_t offset, void* into, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(fd_.Get(), static_cast<char*>(into) + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace qvr::platform
