// The 36-byte request buffer that carries every request to the card's driver
// and its reply back, the 18-byte BoardLocator inside it, and the names of the
// PCI bridge drivers that a board search asks. All fields little-endian.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "platform/device_buffer.h"

namespace qvr {

// Identifies a board; passed to and returned by the driver unchanged in layout.
struct BoardLocator {
  std::uint8_t Bus;                // 0xFF: any
  std::uint8_t Slot;               // 0xFF: any
  std::uint16_t FirstIdentifier;   // 0xFFFF: any
  std::uint16_t SecondIdentifier;  // 0xFFFF: any
  char Name[12];                   // NUL-terminated device name; empty: find by the fields above
};
static_assert(sizeof(BoardLocator) == 18);
// The identifiers are held in the host's order, which must be the driver's.
static_assert(std::endian::native == std::endian::little);

inline constexpr std::size_t LocatorNameSize = sizeof(BoardLocator::Name);

// A locator that does not restrict bus, slot or identifiers, with `name`
// (cut to 11 characters).
BoardLocator MakeLocator(const std::string& name);

// The locator's name, read no further than its 12 bytes.
std::string LocatorName(const BoardLocator& locator);

// The requests this system sends to the card's driver: device-control codes
// 0x222000 + 4*n, each with one request buffer.
inline constexpr std::size_t RequestBufferSize = 36;
inline constexpr std::uint32_t RequestOpen = 0x222000;
inline constexpr std::uint32_t RequestVersion = 0x222004;
inline constexpr std::uint32_t RequestSearch = 0x222010;
inline constexpr std::uint32_t RequestMapRegion = 0x22201C;
inline constexpr std::uint32_t RequestUnmapRegion = 0x222020;
inline constexpr std::uint32_t RequestUnmapBuffer = 0x222030;
inline constexpr std::uint32_t RequestWriteBridge = 0x22204C;
static_assert(RequestBufferSize == platform::DeviceBufferSize);

// Field offsets of the request buffer.
namespace RequestField {
inline constexpr std::size_t Status = 0;       // u16, written by the driver
inline constexpr std::size_t Index = 4;        // u16: region index or register offset
inline constexpr std::size_t Value = 8;        // u32: argument or reply value
inline constexpr std::size_t Locator = 12;     // 18 bytes: a BoardLocator
inline constexpr std::size_t Descriptor = 12;  // three u32 words at 12, 16, 20 (buffer requests)
}  // namespace RequestField

using RequestBuffer = std::array<std::uint8_t, RequestBufferSize>;

inline std::uint16_t LoadU16(const RequestBuffer& b, std::size_t at) {
  return platform::ReadLittleEndian16(b.data() + at);
}
inline void StoreU16(RequestBuffer& b, std::size_t at, std::uint16_t v) {
  platform::WriteLittleEndian16(b.data() + at, v);
}
inline std::uint32_t LoadU32(const RequestBuffer& b, std::size_t at) {
  return platform::ReadLittleEndian32(b.data() + at);
}
inline void StoreU32(RequestBuffer& b, std::size_t at, std::uint32_t v) {
  platform::WriteLittleEndian32(b.data() + at, v);
}
inline BoardLocator LoadLocator(const RequestBuffer& b) {
  BoardLocator locator;
  std::memcpy(&locator, b.data() + RequestField::Locator, sizeof(locator));
  return locator;
}
inline void StoreLocator(RequestBuffer& b, const BoardLocator& locator) {
  std::memcpy(b.data() + RequestField::Locator, &locator, sizeof(locator));
}

// The PCI bridge drivers a search asks, in this order; the table ends with
// the entry "0", which is not a name.
inline constexpr std::array<const char*, 8> DriverNames = {"Pci9080", "Pci9054", "Pci480",  "Pci9030",
                                                           "Pci9050", "Pci9056", "Pci9656", "0"};
inline constexpr std::size_t DriverNameCount = DriverNames.size() - 1;

}  // namespace qvr
