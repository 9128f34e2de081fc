// Named shared memory: open an existing named object and map it whole.
// Linux: POSIX shared memory, object "/" + name (so "/QVRZORVA mapped file"),
// size from fstat, descriptor closed on exec.
// Windows: a named file-mapping object (OpenFileMappingA, MapViewOfFile),
// size from VirtualQuery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "platform/open_refusal.h"

namespace qvr::platform {

using SharedMemoryHandle = std::intptr_t;
inline constexpr SharedMemoryHandle NoSharedMemory = -1;

// Opens an existing named object for reading and writing (not inherited by
// child processes). NoSharedMemory when it does not exist or cannot be opened.
SharedMemoryHandle OpenNamedMapping(const std::string& name);

// After OpenNamedMapping failed: why, when the object exists all the same
// (a second look, nothing kept open). Empty when it does not exist, or now
// opens.
std::optional<OpenRefusal> MappingRefusal(const std::string& name);

// Maps the whole object for reading and writing. nullptr on failure (also for
// an empty object); `size` receives the mapped length, 0 on failure.
void* MapWholeView(SharedMemoryHandle handle, std::size_t& size);

// Releases a view made by MapWholeView; `size` is the length it reported.
void UnmapView(void* address, std::size_t size);

// Releases the object opened by OpenNamedMapping. NoSharedMemory is ignored.
void CloseMapping(SharedMemoryHandle handle);

// A handle of its own for locking the object opened as `handle` under
// `name` (file_lock.h): Linux locks the object's file, Windows a named lock
// made from the name. NoLockHandle when there is none.
LockHandle MappingLockHandle(SharedMemoryHandle handle, const std::string& name);

// The platform's object name for a mapping name ("/" + name on Linux, the name itself on Windows).
std::string SharedMemoryObjectName(const std::string& name);

}  // namespace qvr::platform
