/*
 * Answers the driver requests of two simulated devices, the card and the bridge, by rewriting the
 * request buffer in place. The buffer holds a status word at offset 0, an index at 4, a value at 8
 * and a locator at LocatorOffset. Both devices answer open and version requests alike. The card
 * device also maps its interface region, acknowledges unmapping and tallies bridge register writes
 * into the record in card memory. The bridge device answers searches for its single card. The
 * returned DeviceAnswer tells the caller whether a region mapping was asked for, and with which
 * descriptor and size.
 */
#include "simcard/sim/pci_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "card/driver_status.h"
#include "platform/byte_order.h"
#include "simcard/card_memory.h"
#include "simcard/memory_layout.h"
#include "simcard/shared_words.h"

namespace qvr::simcard {

namespace {

// The driver's request codes and buffer layout, by its own numbers rather
// than the loader's constants, as a real driver knows them: a wrong code on
// the loader's side is a request this driver does not answer.
constexpr std::uint32_t CodeOpen = 0x222000;
constexpr std::uint32_t CodeVersion = 0x222004;
constexpr std::uint32_t CodeSearch = 0x222010;
constexpr std::uint32_t CodeMapRegion = 0x22201C;
constexpr std::uint32_t CodeUnmapRegion = 0x222020;
constexpr std::uint32_t CodeWriteBridge = 0x22204C;

constexpr std::size_t StatusOffset = 0;  // u16
constexpr std::size_t IndexOffset = 4;   // u16
constexpr std::size_t ValueOffset = 8;   // u32
constexpr std::uint32_t BridgeRegister28 = 0x28;
// Region indices from RegionCount up draw StatusBadBarIndex. Lower ones other than InterfaceRegion
// draw StatusFailed.
constexpr std::uint32_t RegionCount = 7;

void SetStatus(std::uint8_t* buffer, DriverStatus status) {
  platform::WriteLittleEndian16(buffer + StatusOffset, status);
}

void PutLocator(std::uint8_t* buffer, const std::string& name) {
  const auto locator = CardLocator(name);
  std::copy(locator.begin(), locator.end(), buffer + LocatorOffset);
}

// True when the card meets the search criteria (0xFF / 0xFFFF / an empty
// name match anything).
bool CardMatches(const std::uint8_t* criteria) {
  const auto card = CardLocator(CardDeviceName(0));
  // Bus and slot are single bytes; 0xFF matches either.
  if (criteria[0] != 0xFF && criteria[0] != card[0]) return false;
  if (criteria[1] != 0xFF && criteria[1] != card[1]) return false;
  // The two 16-bit ids sit little-endian at offsets 2 and 4, with 0xFFFF matching any value.
  for (const std::size_t id : {std::size_t{2}, std::size_t{4}}) {
    const std::uint16_t wanted = platform::ReadLittleEndian16(criteria + id);
    if (wanted != 0xFFFF && wanted != platform::ReadLittleEndian16(card.data() + id)) return false;
  }
  const auto* name = criteria + 6;
  if (name[0] == 0) return true;
  // The name ends at its first zero, or after LocatorNameSize bytes when it has none.
  const std::size_t length = static_cast<std::size_t>(std::find(name, name + LocatorNameSize, 0) - name);
  return std::string(reinterpret_cast<const char*>(name), length) == CardDeviceName(0);
}

// Both devices answer these two alike.
bool AnswerCommon(std::uint32_t code, std::uint8_t* buffer, const std::string& name) {
  switch (code) {
    case CodeOpen:
      PutLocator(buffer, name);
      SetStatus(buffer, StatusOk);
      return true;
    case CodeVersion:
      platform::WriteLittleEndian32(buffer + ValueOffset, DriverVersion);
      SetStatus(buffer, StatusOk);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::array<std::uint8_t, LocatorSize> CardLocator(const std::string& name) {
  std::array<std::uint8_t, LocatorSize> locator{};
  locator[0] = CardBus;
  locator[1] = CardSlot;
  platform::WriteLittleEndian16(locator.data() + 2, CardFirstId);
  platform::WriteLittleEndian16(locator.data() + 4, CardSecondId);
  // Copying at most LocatorNameSize-1 bytes leaves the last name byte at the array's zero, so the
  // name is always terminated.
  std::copy_n(name.begin(), std::min(name.size(), LocatorNameSize - 1), locator.begin() + 6);
  return locator;
}

DeviceAnswer AnswerCardRequest(const CardDevice& device, std::uint32_t code, std::uint8_t* buffer) {
  DeviceAnswer answer;
  // A shared request returns the default answer, which asks for no region mapping.
  if (AnswerCommon(code, buffer, CardDeviceName(0))) return answer;
  switch (code) {
    case CodeMapRegion: {
      // This is set for every map request, whatever status follows. Only the success case fills in
      // the descriptor and size.
      answer.mapsRegion = true;
      const std::uint16_t region = platform::ReadLittleEndian16(buffer + IndexOffset);
      if (region >= RegionCount) {
        SetStatus(buffer, StatusBadBarIndex);
      } else if (region != InterfaceRegion) {
        SetStatus(buffer, StatusFailed);  // the card has no other memory regions
      } else {
        answer.regionFd = device.regionFd;
        answer.regionSize = device.regionSize;
        SetStatus(buffer, StatusOk);
      }
      break;
    }
    case CodeUnmapRegion:
      SetStatus(buffer, StatusOk);
      break;
    case CodeWriteBridge: {
      // The register offset is read as the 16-bit index field.
      const std::uint32_t offset = platform::ReadLittleEndian16(buffer + IndexOffset);
      const std::uint32_t value = platform::ReadLittleEndian32(buffer + ValueOffset);
      std::uint8_t* m = device.memory;
      // The record counts every write and keeps the last offset and value. Register 0x28
      // additionally keeps its own last value.
      AddWord(m, RecordStart + Record::BridgeWrites, 1);
      StoreWord(m, RecordStart + Record::BridgeLastOffset, offset);
      StoreWord(m, RecordStart + Record::BridgeLastValue, value);
      if (offset == BridgeRegister28) StoreWord(m, RecordStart + Record::Bridge28Value, value);
      std::fprintf(stderr, "qvr-card-sim: bridge register 0x%x written with 0x%08x\n", offset, value);
      SetStatus(buffer, StatusOk);
      break;
    }
    default:
      SetStatus(buffer, StatusFailed);
      break;
  }
  return answer;
}

DeviceAnswer AnswerBridgeRequest(std::uint32_t code, std::uint8_t* buffer) {
  if (AnswerCommon(code, buffer, BridgeDeviceName)) return {};
  if (code == CodeSearch) {
    // One card behind this bridge; the wanted index counts from this driver's first match.
    const std::uint32_t wanted = platform::ReadLittleEndian32(buffer + ValueOffset);
    const std::uint32_t matches = CardMatches(buffer + LocatorOffset) ? 1 : 0;
    platform::WriteLittleEndian32(buffer + ValueOffset, matches);
    // With one match, wanted index 0 receives the locator while index 1 does not. The count of 1
    // and StatusOk are written either way.
    if (wanted < matches) PutLocator(buffer, CardDeviceName(0));
    SetStatus(buffer, matches > 0 ? StatusOk : StatusFailed);
  } else {
    SetStatus(buffer, StatusFailed);
  }
  return {};
}

}  // namespace qvr::simcard
