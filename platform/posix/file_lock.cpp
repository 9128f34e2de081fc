// Linux implementation of the exclusive file locks.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qvr::platform {

namespace {

flock FirstByte(short type) {
  flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

}  // namespace

LockHandle OpenLockHandle(std::intptr_t descriptor) {
  if (descriptor < 0) return NoLockHandle;
  // Opening the descriptor's /proc entry makes a new open file description,
  // also for a memory object that a driver handed to several processes.
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  // Open for writing: an exclusive lock needs it.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  return fd < 0 ? NoLockHandle : fd;
}

void CloseLockHandle(LockHandle handle) {
  if (handle >= 0) close(static_cast<int>(handle));
}

LockAttempt TryLockExclusive(LockHandle handle) {
  if (handle < 0) return LockAttempt::Failed;
  flock range = FirstByte(F_WRLCK);
  if (fcntl(static_cast<int>(handle), F_OFD_SETLK, &range) == 0) return LockAttempt::Taken;
  if (errno == EAGAIN || errno == EACCES) return LockAttempt::Busy;
  return LockAttempt::Failed;
}

void ReleaseLock(LockHandle handle) {
  if (handle < 0) return;
  flock range = FirstByte(F_UNLCK);
  fcntl(static_cast<int>(handle), F_OFD_SETLK, &range);
}

bool LockedElsewhere(LockHandle handle) {
  if (handle < 0) return false;
  flock range = FirstByte(F_WRLCK);
  if (fcntl(static_cast<int>(handle), F_OFD_GETLK, &range) != 0) return false;
  return range.l_type != F_UNLCK;
}

}  // namespace qvr::platform
