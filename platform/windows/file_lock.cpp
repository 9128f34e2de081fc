// Windows implementation of the exclusive locks: a named mutex per locked
// object. The system releases a mutex whose owner ends (the next taker finds
// it abandoned and takes it). A mutex belongs to a thread and lets its owner
// take it again, so the process also notes which of its handles holds each
// name: two handles of one process exclude each other like two processes.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/file_lock.h"

namespace qvr::platform {

namespace {

struct NamedLock {
  HANDLE mutex = nullptr;
  std::string name;
};

std::mutex holdersLock;
std::map<std::string, const NamedLock*> holders;  // name -> the handle of this process that holds it

const NamedLock* Lock(LockHandle handle) {
  return handle == NoLockHandle ? nullptr : reinterpret_cast<const NamedLock*>(handle);
}

}  // namespace

LockHandle OpenNamedLock(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) return NoLockHandle;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return NoLockHandle;
  return reinterpret_cast<LockHandle>(new NamedLock{mutex, name});
}

void CloseLockHandle(LockHandle handle) {
  const NamedLock* lock = Lock(handle);
  if (lock == nullptr) return;
  ReleaseLock(handle);
  CloseHandle(lock->mutex);
  delete lock;
}

LockAttempt TryLockExclusive(LockHandle handle) {
  const NamedLock* lock = Lock(handle);
  if (lock == nullptr) return LockAttempt::Failed;
  std::lock_guard guard(holdersLock);
  const auto holder = holders.find(lock->name);
  if (holder != holders.end()) return holder->second == lock ? LockAttempt::Taken : LockAttempt::Busy;
  switch (WaitForSingleObject(lock->mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without letting go
      holders[lock->name] = lock;
      return LockAttempt::Taken;
    case WAIT_TIMEOUT:
      return LockAttempt::Busy;
    default:
      return LockAttempt::Failed;
  }
}

void ReleaseLock(LockHandle handle) {
  const NamedLock* lock = Lock(handle);
  if (lock == nullptr) return;
  std::lock_guard guard(holdersLock);
  const auto holder = holders.find(lock->name);
  if (holder == holders.end() || holder->second != lock) return;
  holders.erase(holder);
  ReleaseMutex(lock->mutex);
}

bool LockedElsewhere(LockHandle handle) {
  const NamedLock* lock = Lock(handle);
  if (lock == nullptr) return false;
  std::lock_guard guard(holdersLock);
  const auto holder = holders.find(lock->name);
  if (holder != holders.end()) return holder->second != lock;
  switch (WaitForSingleObject(lock->mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      ReleaseMutex(lock->mutex);
      return false;
    default:
      return true;
  }
}

}  // namespace qvr::platform
