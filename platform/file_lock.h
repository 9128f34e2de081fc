// Exclusive advisory locks that one process holds on a file it has open, so
// that two programs never work on one object at once. A lock goes with the
// process: however the process ends, the system releases it.
// Linux: an open-file-description lock (fcntl F_OFD_SETLK) on the first byte,
// taken through a descriptor of its own, so that it neither meets flock locks
// that others hold on the same file nor is shared with a descriptor that
// another process passed on. (Windows would use a named mutex.)
#pragma once

#include <cstdint>

namespace qvr::platform {

using LockHandle = std::intptr_t;
inline constexpr LockHandle NoLockHandle = -1;

// A handle of its own on the file open as `descriptor`, for locking only.
// NoLockHandle when the file cannot be opened again.
LockHandle OpenLockHandle(std::intptr_t descriptor);
void CloseLockHandle(LockHandle handle);

enum class LockAttempt {
  Taken,   // this handle holds the lock now (or held it already)
  Busy,    // another holder has it
  Failed,  // no lock can be taken on this handle
};

// Tries once, without waiting.
LockAttempt TryLockExclusive(LockHandle handle);
// Releases the lock that `handle` holds; nothing when it holds none.
void ReleaseLock(LockHandle handle);
// True when a holder other than `handle` has the lock (a look, nothing taken).
bool LockedElsewhere(LockHandle handle);

}  // namespace qvr::platform
