// Exclusive advisory locks that one process holds on a file it has open, so
// that two programs never work on one object at once. A lock goes with the
// process: however the process ends, the system releases it.
// Linux: an open-file-description lock (fcntl F_OFD_SETLK) on the first byte,
// taken through a descriptor of its own, so that it neither meets flock locks
// that others hold on the same file nor is shared with a descriptor that
// another process passed on.
// Windows: a named mutex per locked object, taken and released on one
// thread; the process notes which of its handles holds it, so that two
// handles of one process exclude each other as two processes do.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::platform {

using LockHandle = std::intptr_t;
inline constexpr LockHandle NoLockHandle = -1;

#ifdef _WIN32
// A handle on the lock called `name` (a kernel object name without '\').
// NoLockHandle when it cannot be made.
LockHandle OpenNamedLock(const std::string& name);
#else
// A handle of its own on the file open as `descriptor`, for locking only.
// NoLockHandle when the file cannot be opened again.
LockHandle OpenLockHandle(std::intptr_t descriptor);
#endif
// Closes a handle, releasing the lock it holds.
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
