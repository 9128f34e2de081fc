/*
 * Creates a named shared-memory object for one test, maps it read-write, and gives bounds-checked
 * word and byte access plus a helper that lays out a card interface header. The name comes from
 * UniqueName, and on POSIX O_EXCL turns any clash into an error instead of reusing an object. The
 * destructor unmaps the view, closes the handle and, on POSIX, unlinks the name. Every accessor
 * passes CheckOffset first, and each access is one atomic load or store, so another thread or
 * process sees whole values.
 */
#include "tests/support/shared_memory_object.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <stdexcept>

#include "card/interface_header.h"
#include "image/firmware_image.h"

namespace qvr::test {

std::string UniqueName(const std::string& stem) {
  // The static counter separates calls within one process and the pid separates processes: pid
  // 4242 on its third call gives "qvr card test 4242 2".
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
  // Rounds up to whole pages: with 4096-byte pages, 5000 gives 8192, 4096 stays 4096 and 0 stays
  // 0.
  return (size + system.dwPageSize - 1) / system.dwPageSize * system.dwPageSize;
}

ScopedSharedMemory::ScopedSharedMemory(std::size_t size, const std::string& stem)
    : name_(UniqueName(stem)), size_(size) {
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name_.c_str());
  if (mapping == nullptr) throw std::runtime_error("cannot create " + name_);
  object_ = reinterpret_cast<platform::SharedMemoryHandle>(mapping);
  // A failed map leaves view_ null, and then every accessor throws.
  view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
}

ScopedSharedMemory::~ScopedSharedMemory() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  CloseHandle(reinterpret_cast<HANDLE>(object_));
}

#else

std::size_t ViewSizeOf(std::size_t size) { return size; }

ScopedSharedMemory::ScopedSharedMemory(std::size_t size, const std::string& stem)
    : name_(UniqueName(stem)), size_(size) {
  // shm_open names take one leading slash; the destructor rebuilds the same string to unlink it.
  const std::string object = "/" + name_;
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + object);
  object_ = fd;
  // A throwing constructor gets no destructor call, so the object is closed and unlinked here.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(object.c_str());
    throw std::runtime_error("cannot size " + object);
  }
  // mmap rejects length 0, so size 0 leaves view_ null, as does a failed mmap.
  if (size != 0) {
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) view_ = static_cast<std::uint8_t*>(view);
  }
}

ScopedSharedMemory::~ScopedSharedMemory() {
  if (view_ != nullptr) munmap(view_, size_);
  close(static_cast<int>(object_));
  shm_unlink(("/" + name_).c_str());
}

#endif

namespace {

void CheckOffset(std::size_t size, const std::uint8_t* view, std::uint32_t offset, std::uint32_t width) {
  // size is checked against width before subtracting, so size - width cannot wrap: for size 16 and
  // width 4, offsets 0 to 12 pass and 13 throws.
  if (view == nullptr || size < width || offset > size - width)
    throw std::out_of_range("offset outside the shared memory");
}

}  // namespace

void ScopedSharedMemory::PlayCard(std::uint32_t version, std::uint32_t cardState) {
  SetWord(InterfaceHeader::FirmwareVersion, version);
  SetWord(InterfaceHeader::AreaAOffset, 0x100);
  SetWord(InterfaceHeader::AreaBOffset, AreaB);
  SetWord(InterfaceHeader::CardState, cardState);
  // The stores are sequentially consistent, so a reader that sees the magic also sees the words
  // stored before it.
  SetWord(InterfaceHeader::Magic, ImageMagic);
}

std::uint32_t ScopedSharedMemory::Word(std::uint32_t offset) const {
  CheckOffset(size_, view_, offset, 4);
  // Reads in the machine's byte order, unlike PeekWord, which always reads little-endian.
  return std::atomic_ref(*reinterpret_cast<std::uint32_t*>(view_ + offset)).load();
}

void ScopedSharedMemory::SetWord(std::uint32_t offset, std::uint32_t value) {
  CheckOffset(size_, view_, offset, 4);
  std::atomic_ref(*reinterpret_cast<std::uint32_t*>(view_ + offset)).store(value);
}

std::uint8_t ScopedSharedMemory::Byte(std::uint32_t offset) const {
  CheckOffset(size_, view_, offset, 1);
  return std::atomic_ref(view_[offset]).load();
}

void ScopedSharedMemory::SetByte(std::uint32_t offset, std::uint8_t value) {
  CheckOffset(size_, view_, offset, 1);
  std::atomic_ref(view_[offset]).store(value);
}

}  // namespace qvr::test
