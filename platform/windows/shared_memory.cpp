// Windows implementation of named shared memory: a named file-mapping object.
#include "platform/shared_memory.h"

#include <windows.h>

#include "platform/windows/system_text.h"

namespace qvr::platform {

namespace {
// Desired access values of the two calls.
constexpr DWORD MappingWriteAccess = 2;      // FILE_MAP_WRITE
constexpr DWORD ViewAllAccess = 0x000F001F;  // FILE_MAP_ALL_ACCESS
}  // namespace

std::string SharedMemoryObjectName(const std::string& name) { return name; }

SharedMemoryHandle OpenNamedMapping(const std::string& name) {
  // Not inheritable; the object must exist already.
  HANDLE mapping = OpenFileMappingA(MappingWriteAccess, FALSE, SharedMemoryObjectName(name).c_str());
  return mapping == nullptr ? NoSharedMemory : reinterpret_cast<SharedMemoryHandle>(mapping);
}

std::optional<OpenRefusal> MappingRefusal(const std::string& name) {
  HANDLE mapping = OpenFileMappingA(MappingWriteAccess, FALSE, SharedMemoryObjectName(name).c_str());
  if (mapping != nullptr) {
    CloseHandle(mapping);
    return std::nullopt;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
  return OpenRefusal{SystemErrorText(error), {}};
}

void* MapWholeView(SharedMemoryHandle handle, std::size_t& size) {
  size = 0;
  if (handle == NoSharedMemory) return nullptr;
  void* view = MapViewOfFile(reinterpret_cast<HANDLE>(handle), ViewAllAccess, 0, 0, 0);
  if (view == nullptr) return nullptr;
  // A view of the whole object: the region the system made for it, whole
  // pages, of which the object fills the start (the rest reads as zero).
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(view, &region, sizeof region) != sizeof region || region.RegionSize == 0) {
    UnmapViewOfFile(view);
    return nullptr;
  }
  size = region.RegionSize;
  return view;
}

void UnmapView(void* address, std::size_t) {
  if (address != nullptr) UnmapViewOfFile(address);
}

void CloseMapping(SharedMemoryHandle handle) {
  if (handle != NoSharedMemory) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

LockHandle MappingLockHandle(SharedMemoryHandle, const std::string& name) {
  return OpenNamedLock("QVR card lock: " + name);
}

}  // namespace qvr::platform
