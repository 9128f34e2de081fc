#include "tests/programming/shared_card.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"

namespace qvr::test {

namespace {
void CheckOffset(std::uint32_t offset, std::uint32_t width) {
  if (offset > SharedCard::Size - width) throw std::out_of_range("offset outside the card memory");
}

#ifdef _WIN32
long ProcessNumber() { return static_cast<long>(GetCurrentProcessId()); }

platform::SharedMemoryHandle MakeObject(const std::string& name) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SharedCard::Size, name.c_str());
  if (mapping == nullptr) throw std::runtime_error("cannot create " + name);
  return reinterpret_cast<platform::SharedMemoryHandle>(mapping);
}

std::uint8_t* MapObject(platform::SharedMemoryHandle object) {
  void* address = MapViewOfFile(reinterpret_cast<HANDLE>(object), FILE_MAP_ALL_ACCESS, 0, 0, SharedCard::Size);
  if (address == nullptr) throw std::runtime_error("cannot map the card memory");
  return static_cast<std::uint8_t*>(address);
}

void Unmap(std::uint8_t* view) { UnmapViewOfFile(view); }

void RemoveObject(platform::SharedMemoryHandle object, const std::string&) {
  CloseHandle(reinterpret_cast<HANDLE>(object));
}
#else
long ProcessNumber() { return static_cast<long>(getpid()); }

platform::SharedMemoryHandle MakeObject(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + name);
  if (ftruncate(fd, SharedCard::Size) != 0) {
    close(fd);
    shm_unlink(name.c_str());
    throw std::runtime_error("cannot size " + name);
  }
  return fd;
}

std::uint8_t* MapObject(platform::SharedMemoryHandle object) {
  void* address = mmap(nullptr, SharedCard::Size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(object), 0);
  if (address == MAP_FAILED) throw std::runtime_error("cannot map the card memory");
  return static_cast<std::uint8_t*>(address);
}

void Unmap(std::uint8_t* view) { munmap(view, SharedCard::Size); }

void RemoveObject(platform::SharedMemoryHandle object, const std::string& name) {
  close(static_cast<int>(object));
  shm_unlink(name.c_str());
}
#endif
}  // namespace

SharedCard::SharedCard(std::uint32_t firmwareVersion) {
  static std::atomic<int> serial{0};
#ifdef _WIN32
  name_ = "qvr-programming-test-" + std::to_string(ProcessNumber()) + "-" + std::to_string(serial++);
#else
  name_ = "/qvr-programming-test-" + std::to_string(ProcessNumber()) + "-" + std::to_string(serial++);
#endif
  object_ = MakeObject(name_);
  cardSide_ = MapObject(object_);
  loaderSide_ = MapObject(object_);

  SetWord(InterfaceHeader::FirmwareVersion, firmwareVersion);
  SetWord(InterfaceHeader::AreaAOffset, 0x100);
  SetWord(InterfaceHeader::AreaBOffset, AreaB);
  SetWord(InterfaceHeader::CardState, 1);
  SetWord(InterfaceHeader::Magic, ImageMagic);

  TheCard.Base = loaderSide_;
  TheCard.MappedSize = Size;
  TheCard.AreaBOffset = AreaB;
  TheCard.LockHandle = platform::MappingLockHandle(object_, name_);
  TheCard.LockHeld = false;
}

SharedCard::~SharedCard() {
  platform::CloseLockHandle(TheCard.LockHandle);
  TheCard.LockHandle = platform::NoLockHandle;
  TheCard.LockHeld = false;
  TheCard.Base = nullptr;
  TheCard.MappedSize = 0;
  TheCard.AreaBOffset = 0;
  Unmap(cardSide_);
  Unmap(loaderSide_);
  RemoveObject(object_, name_);
}

platform::LockHandle SharedCard::OtherLoaderHandle() const { return platform::MappingLockHandle(object_, name_); }

std::uint32_t SharedCard::Word(std::uint32_t offset) const {
  CheckOffset(offset, 4);
  return std::atomic_ref(*reinterpret_cast<std::uint32_t*>(cardSide_ + offset)).load();
}

void SharedCard::SetWord(std::uint32_t offset, std::uint32_t value) {
  CheckOffset(offset, 4);
  std::atomic_ref(*reinterpret_cast<std::uint32_t*>(cardSide_ + offset)).store(value);
}

std::uint8_t SharedCard::Byte(std::uint32_t offset) const {
  CheckOffset(offset, 1);
  return std::atomic_ref(cardSide_[offset]).load();
}

void SharedCard::SetByte(std::uint32_t offset, std::uint8_t value) {
  CheckOffset(offset, 1);
  std::atomic_ref(cardSide_[offset]).store(value);
}

}  // namespace qvr::test
