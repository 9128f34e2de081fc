// A named shared-memory object made for one test under a unique name (spaces
// included, like the real one), removed again when the object goes: a POSIX
// shared-memory object on Linux, a named file mapping on Windows. It can play
// a live card: the interface header laid out as the card lays it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_order.h"
#include "platform/shared_memory.h"

namespace qvr::test {

class ScopedSharedMemory {
 public:
  // Creates the object (of `size` bytes; Windows makes none of size 0) under
  // a name that starts with `stem`, and maps it once for the test.
  explicit ScopedSharedMemory(std::size_t size, const std::string& stem = "qvr card test");
  ~ScopedSharedMemory();
  ScopedSharedMemory(const ScopedSharedMemory&) = delete;
  ScopedSharedMemory& operator=(const ScopedSharedMemory&) = delete;

  const std::string& Name() const { return name_; }
  std::uint8_t* View() const { return view_; }  // nullptr when it cannot be mapped (size 0)
  std::size_t Size() const { return size_; }
  // The object, open for as long as this lives (for a second view or a lock).
  platform::SharedMemoryHandle Handle() const { return object_; }

  // A card running firmware `version` (status, major, minor, patch from the
  // high byte down) with `cardState`: area A at 0x100, area B at AreaB, the
  // magic written last.
  static constexpr std::uint32_t AreaB = 0x800;
  void PlayCard(std::uint32_t version, std::uint32_t cardState = 1);

  // Whole words and bytes of the view, each one load or store; an offset
  // outside the object throws std::out_of_range.
  std::uint32_t Word(std::uint32_t offset) const;
  void SetWord(std::uint32_t offset, std::uint32_t value);
  std::uint8_t Byte(std::uint32_t offset) const;
  void SetByte(std::uint32_t offset, std::uint8_t value);

 private:
  std::string name_;
  std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
  platform::SharedMemoryHandle object_ = platform::NoSharedMemory;
};

// A name no other test run uses.
std::string UniqueName(const std::string& stem);

// What a whole view of an object of `size` bytes reports: the size itself on
// Linux, whole pages on Windows.
std::size_t ViewSizeOf(std::size_t size);

// Version word from its four bytes.
constexpr std::uint32_t VersionWord(std::uint32_t status, std::uint32_t major, std::uint32_t minor,
                                    std::uint32_t patch) {
  return status << 24 | major << 16 | minor << 8 | patch;
}

// Little-endian word access to a view, for setting up and checking memory.
inline std::uint32_t PeekWord(const std::uint8_t* view, std::size_t offset) {
  return platform::ReadLittleEndian32(view + offset);
}
inline void PokeWord(std::uint8_t* view, std::size_t offset, std::uint32_t value) {
  platform::WriteLittleEndian32(view + offset, value);
}

}  // namespace qvr::test
