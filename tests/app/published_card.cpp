/*
 * Publishes a POSIX shared memory object that tests use as a card's interface memory, and removes
 * it again. The constructor creates the object under a name unique to this process and call, sizes
 * it and maps it; the destructor unmaps and unlinks it. Run writes the header words that make the
 * memory read as a running card. SetWord and Word store and load single 32-bit words atomically at
 * byte offsets.
 */
#include "tests/app/published_card.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/unique_fd.h"

namespace qvr::test {
namespace {

int counter = 0;

// The offset must be 4-byte aligned, and offset + 4 must stay within the mapped size.
std::atomic_ref<std::uint32_t> WordAt(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + offset));
}

}  // namespace

PublishedCard::PublishedCard(std::size_t size)
    : name_("qvr-app-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter)), size_(size) {
  const std::string object = "/" + name_;
  // O_EXCL makes creation fail if an object of this name already exists, so a leftover object is
  // never reused.
  const platform::UniqueFd fd(shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  if (!fd.IsOpen()) throw std::runtime_error("shm_open " + object);
  // When the constructor throws, the destructor does not run, so each failure path unlinks the
  // name itself.
  if (ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
    shm_unlink(object.c_str());
    throw std::runtime_error("ftruncate " + object);
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (view == MAP_FAILED) {
    shm_unlink(object.c_str());
    throw std::runtime_error("mmap " + object);
  }
  base_ = static_cast<std::uint8_t*>(view);
}

PublishedCard::~PublishedCard() {
  munmap(base_, size_);
  shm_unlink(("/" + name_).c_str());
}

void PublishedCard::Run(std::uint32_t version, std::uint32_t cardState) {
  SetWord(InterfaceHeader::FirmwareVersion, version);
  SetWord(InterfaceHeader::AreaAOffset, 0x100);
  SetWord(InterfaceHeader::AreaBOffset, 0x800);
  SetWord(InterfaceHeader::CardState, cardState);
  // Magic is stored last, so a reader that sees it also sees the words stored before it.
  SetWord(InterfaceHeader::Magic, ImageMagic);
}

void PublishedCard::SetWord(std::uint32_t offset, std::uint32_t value) { WordAt(base_, offset).store(value); }

std::uint32_t PublishedCard::Word(std::uint32_t offset) const { return WordAt(base_, offset).load(); }

}  // namespace qvr::test
