// Linux implementation of named shared memory on POSIX shared-memory objects.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qvr::platform {

// shm_open names start with a single slash, so the given name gets one prepended.
std::string SharedMemoryObjectName(const std::string& name) { return "/" + name; }

SharedMemoryHandle OpenNamedMapping(const std::string& name) {
  // shm_open sets FD_CLOEXEC itself; the object must exist already.
  const int fd = shm_open(SharedMemoryObjectName(name).c_str(), O_RDWR, 0);
  return fd < 0 ? NoSharedMemory : fd;
}

// Makes a throwaway open to tell why OpenNamedMapping would fail. It returns nothing when the open
// succeeds or the object does not exist, and otherwise the refusal for the object's backing file.
std::optional<OpenRefusal> MappingRefusal(const std::string& name) {
  const std::string object = SharedMemoryObjectName(name);
  const int fd = shm_open(object.c_str(), O_RDWR, 0);
  if (fd >= 0) {
    close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT) return std::nullopt;
  // Where shm_open keeps its objects.
  return RefusalOf(errno, "/dev/shm" + object);
}

void* MapWholeView(SharedMemoryHandle handle, std::size_t& size) {
  size = 0;
  if (handle < 0) return nullptr;
  struct stat info {};
  // The mapping covers the object's current size; a failed fstat or an empty object gives nullptr
  // with size left at 0.
  if (fstat(static_cast<int>(handle), &info) != 0 || info.st_size <= 0) return nullptr;
  const auto length = static_cast<std::size_t>(info.st_size);
  void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(handle), 0);
  if (view == MAP_FAILED) return nullptr;
  size = length;
  return view;
}

void UnmapView(void* address, std::size_t size) {
  if (address != nullptr && size != 0) munmap(address, size);
}

void CloseMapping(SharedMemoryHandle handle) {
  if (handle >= 0) close(static_cast<int>(handle));
}

// The lock handle reopens the descriptor through /proc, which gives a lock of its own on the same
// object.
LockHandle MappingLockHandle(SharedMemoryHandle handle, const std::string&) { return OpenLockHandle(handle); }

}  // namespace qvr::platform
