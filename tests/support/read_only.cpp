/*
 * Makes a path unwritable for the scope, even when the tests run as root. The constructor records
 * the path's permission bits and the calling thread's effective capabilities, clears the
 * capabilities that let a thread pass permission bits, and then takes away the write bits. The
 * destructor raises the capabilities again before restoring the mode, so chmod has CAP_FOWNER back
 * for a file the thread does not own. Only the constructing thread is held to the bits.
 */
#include "tests/support/read_only.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace qvr::test {
namespace {

// Effective capabilities are per thread; capset changes the calling one.
bool Capabilities(__user_cap_data_struct (&data)[2], bool set) {
  // Version 3 with pid 0 addresses the calling thread; it uses two data entries, one for
  // capabilities 0 to 31 and one for 32 to 63.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

constexpr std::uint32_t Overrides = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER;

}  // namespace

ReadOnly::ReadOnly(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) throw std::runtime_error("no " + path_ + " to make read-only");
  // Keeps setuid, setgid, sticky and permission bits, so 0100644 becomes 0644 and later 0444.
  mode_ = st.st_mode & 07777;
  __user_cap_data_struct data[2]{};
  if (!Capabilities(data, false)) throw std::runtime_error("cannot read the thread's capabilities");
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  // All three bits are below 32, so only data[0] changes; the permitted set stays, which lets the
  // destructor raise them again.
  data[0].effective &= ~Overrides;
  if (!Capabilities(data, true)) throw std::runtime_error("cannot drop the thread's capabilities");
  ::chmod(path_.c_str(), mode_ & ~0222u);
}

ReadOnly::~ReadOnly() {
  __user_cap_data_struct data[2]{};
  if (Capabilities(data, false)) {
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    Capabilities(data, true);
  }
  ::chmod(path_.c_str(), mode_);
}

}  // namespace qvr::test
