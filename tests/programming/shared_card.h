// A card interface memory that the test plays the card in
// (tests/support/shared_memory_object.h), mapped once more for the loader's
// connection (TheCard), as a card's memory is mapped by the loader.
#pragma once

#include <cstdint>

#include "platform/file_lock.h"
#include "tests/support/shared_memory_object.h"

namespace qvr::test {

class SharedCard {
 public:
  static constexpr std::uint32_t Size = 0x1000;
  static constexpr std::uint32_t AreaB = ScopedSharedMemory::AreaB;

  // A live card: magic, the given version word, area B at 0x800, CardState 1.
  // Connects TheCard to it, with a handle for the card lock.
  explicit SharedCard(std::uint32_t firmwareVersion = 0x04010000);
  // Disconnects TheCard; the object goes with the memory.
  ~SharedCard();
  SharedCard(const SharedCard&) = delete;
  SharedCard& operator=(const SharedCard&) = delete;

  std::uint32_t Word(std::uint32_t offset) const { return memory_.Word(offset); }
  void SetWord(std::uint32_t offset, std::uint32_t value) { memory_.SetWord(offset, value); }
  std::uint8_t Byte(std::uint32_t offset) const { return memory_.Byte(offset); }
  void SetByte(std::uint32_t offset, std::uint8_t value) { memory_.SetByte(offset, value); }

  // A handle on the card's memory as another loader would hold it, for its
  // lock; the caller closes it.
  platform::LockHandle OtherLoaderHandle() const;

  // The word the loader writes 1 to around each run.
  std::uint32_t RunWord() const { return Word(AreaB + 8); }
  void SetRunWord(std::uint32_t value) { SetWord(AreaB + 8, value); }

 private:
  ScopedSharedMemory memory_{Size, "qvr programming test"};
  void* loaderSide_ = nullptr;
  std::size_t loaderSize_ = 0;
};

}  // namespace qvr::test
