// Windows implementation of reading a named file through the run-time
// library's descriptors, in binary mode.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/regular_file.h"

namespace qvr::platform {

RegularFile::RegularFile(const std::string& path) {
  // Windows does not open a folder as a file: it is recognised first, so
  // that it gets the same reason as elsewhere.
  struct _stati64 named {};
  if (::_stati64(path.c_str(), &named) == 0 && (named.st_mode & _S_IFMT) == _S_IFDIR) {
    problem_ = std::strerror(EISDIR);
    return;
  }
  UniqueFd fd(::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (!fd.IsOpen()) {
    problem_ = std::strerror(errno);
    return;
  }
  struct _stati64 st {};
  if (::_fstati64(fd.Get(), &st) != 0) {
    problem_ = std::strerror(errno);
  } else if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
    problem_ = std::strerror(EISDIR);
  } else if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    problem_ = NotRegularFileText;
  } else {
    fd_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(st.st_size);
    permissions_ = st.st_mode & 0777;
  }
}

std::int64_t RegularFile::Read(void* into, std::size_t count) const {
  // One call reads at most what an unsigned int counts.
  const unsigned chunk = count > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<unsigned>(count);
  return ::_read(fd_.Get(), into, chunk);
}

std::size_t RegularFile::ReadAt(std::uint64_t offset, void* into, std::size_t count) const {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      ::_lseeki64(fd_.Get(), static_cast<__int64>(offset), SEEK_SET) < 0)
    return 0;
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t n = Read(static_cast<char*>(into) + done, count - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace qvr::platform
