/*
 * Creates a uniquely named shared-memory object for a test, maps it read-write and removes it on
 * destruction. Creation or sizing failures throw, but a failed mapping only leaves View() null.
 */
#include "tests/card/scoped_shared_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <stdexcept>

#ifndef _WIN32
#include "platform/unique_fd.h"
#endif

namespace qvr::test {

std::string UniqueName(const std::string& stem) {
  // Shared by all calls in the process, so names from one process differ in the counter, e.g. "qvr
  // card test 1234 0", then "qvr card test 1234 1".
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const long process = getpid();
#endif
  return stem + " " + std::to_string(process) + " " + std::to_string(counter++);
}

#ifdef _WIN32

std::size_t ViewSizeOf(std::size_t size) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  // Rounds up to whole pages: with 4096-byte pages, 5000 gives (5000 + 4095) / 4096 * 4096 = 8192.
  return (size + system.dwPageSize - 1) / system.dwPageSize * system.dwPageSize;
}

ScopedSharedMemory::ScopedSharedMemory(std::size_t size) : name_(UniqueName("qvr card test")), size_(size) {
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name_.c_str());
  if (mapping == nullptr) throw std::runtime_error("cannot create " + name_);
  object_ = reinterpret_cast<std::intptr_t>(mapping);
  view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
}

ScopedSharedMemory::~ScopedSharedMemory() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  CloseHandle(reinterpret_cast<HANDLE>(object_));
}

#else

std::size_t ViewSizeOf(std::size_t size) { return size; }

ScopedSharedMemory::ScopedSharedMemory(std::size_t size) : name_(UniqueName("qvr card test")), size_(size) {
  const std::string object = "/" + name_;
  // O_EXCL makes the call fail rather than reuse an object already under this name.
  const platform::UniqueFd fd(shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  if (!fd.IsOpen()) throw std::runtime_error("cannot create " + object);
  if (ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
    shm_unlink(object.c_str());
    throw std::runtime_error("cannot size " + object);
  }
  // mmap rejects a length of 0, so a zero-size object keeps a null view.
  if (size != 0) {
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (view != MAP_FAILED) view_ = static_cast<std::uint8_t*>(view);
  }
}

ScopedSharedMemory::~ScopedSharedMemory() {
  if (view_ != nullptr) munmap(view_, size_);
  shm_unlink(("/" + name_).c_str());
}

#endif

}  // namespace qvr::test
