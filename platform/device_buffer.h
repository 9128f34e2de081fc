// The 36-byte buffer that carries each device-control request to the card's
// driver and its reply back, and where its replies and requests carry
// addresses and region lengths, on every system.
//
// Addresses are 64-bit: wherever a request or reply carries an address (a
// region handed over or released) its low 32 bits stand at offset 8 and its
// high 32 bits at offset 12; a reply that hands over a region also carries
// its length in bytes at offset 16 (u32; 0 when not known). All
// little-endian. A driver of 32-bit Windows writes the address at 8 only:
// the caller clears 12 and 16 before the request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

namespace qvr::platform {

// The size of the buffer every request carries.
inline constexpr std::size_t DeviceBufferSize = 36;

inline constexpr std::size_t StatusOffset = 0;        // u16
inline constexpr std::size_t AddressLowOffset = 8;    // u32
inline constexpr std::size_t AddressHighOffset = 12;  // u32
inline constexpr std::size_t RegionSizeOffset = 16;   // u32

inline std::uint64_t ReadRequestAddress(const std::uint8_t* buffer) {
  return static_cast<std::uint64_t>(ReadLittleEndian32(buffer + AddressHighOffset)) << 32 |
         ReadLittleEndian32(buffer + AddressLowOffset);
}

inline void WriteRequestAddress(std::uint8_t* buffer, std::uint64_t address) {
  WriteLittleEndian32(buffer + AddressLowOffset, static_cast<std::uint32_t>(address));
  WriteLittleEndian32(buffer + AddressHighOffset, static_cast<std::uint32_t>(address >> 32));
}

inline std::uint32_t ReadRegionSize(const std::uint8_t* buffer) {
  return ReadLittleEndian32(buffer + RegionSizeOffset);
}

inline void WriteRegionSize(std::uint8_t* buffer, std::uint32_t size) {
  WriteLittleEndian32(buffer + RegionSizeOffset, size);
}

}  // namespace qvr::platform
