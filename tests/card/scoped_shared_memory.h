// A named shared-memory object made for one test under a unique name (spaces
// included, like the real one), removed again when the test ends: a POSIX
// shared-memory object on Linux, a named file mapping on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_order.h"

namespace qvr::test {

class ScopedSharedMemory {
 public:
  // Windows makes no object of size 0.
  explicit ScopedSharedMemory(std::size_t size);
  ~ScopedSharedMemory();
  ScopedSharedMemory(const ScopedSharedMemory&) = delete;
  ScopedSharedMemory& operator=(const ScopedSharedMemory&) = delete;

  const std::string& Name() const { return name_; }
  std::uint8_t* View() const { return view_; }
  std::size_t Size() const { return size_; }

 private:
  std::string name_;
  std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
  std::intptr_t object_ = 0;  // Windows: the mapping, which keeps the object
};

// A name no other test run uses.
std::string UniqueName(const std::string& stem);

// What a whole view of an object of `size` bytes reports: the size itself on
// Linux, whole pages on Windows.
std::size_t ViewSizeOf(std::size_t size);

// Little-endian word access to a view, for setting up and checking memory.
inline std::uint32_t PeekWord(const std::uint8_t* view, std::size_t offset) {
  return platform::ReadLittleEndian32(view + offset);
}
inline void PokeWord(std::uint8_t* view, std::size_t offset, std::uint32_t value) {
  platform::WriteLittleEndian32(view + offset, value);
}

}  // namespace qvr::test
