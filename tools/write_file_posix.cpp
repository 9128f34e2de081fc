// WriteFileAtomically on Linux: a temporary file beside the target, its
// permission bits set and its bytes on the disk before the rename.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/image_maker.h"

namespace qvr::tool {

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string* error) {
  const auto fail = [&](int code) {
    if (error) *error = "cannot write <" + path + ">: " + std::strerror(code);
    return false;
  };
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno);
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  int saved = ok ? 0 : errno;
  if (ok && (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0)) ok = false, saved = errno;
  if (::close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(saved);
  }
  return true;
}

}  // namespace qvr::tool
