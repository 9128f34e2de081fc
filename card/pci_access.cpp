/*
 * Drives the card's PCI driver. Boards are opened by locator, searching the drivers when no name
 * is given, and recorded in the open-board list. Driver requests then map and unmap their
 * base-address regions, unmap their driver buffer and write a bridge register. Each exchange
 * borrows a RequestBlock from the pool, fills its request fields, sends one control code through
 * Send and reads the reply from the same buffer before giving the block back. PciAccessEntry must
 * set up the list and pool heads before use; at shutdown it closes every board still listed and
 * then frees the pool.
 */
#include "card/pci_access.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "card/board_list.h"
#include "card/interface_header.h"
#include "card/pci_lock.h"
#include "card/request_pool.h"

namespace qvr {

namespace {

using platform::DeviceHandle;
using platform::InvalidDevice;

// Sends `code` with the block's buffer. When the driver cannot be reached
// the buffer is made a failed reply (status StatusFailed; value, address and
// length 0), so that no stale bytes are taken for the driver's answer.
bool Send(DeviceHandle handle, RequestBlock* block, std::uint32_t code) {
  if (platform::DeviceControl(handle, code, block->Buffer.data(), block->Overlapped)) return true;
  StoreU16(block->Buffer, RequestField::Status, StatusFailed);
  platform::WriteRequestAddress(block->Buffer.data(), 0);
  platform::WriteRegionSize(block->Buffer.data(), 0);
  return false;
}

DriverStatus ReplyStatus(const RequestBlock* block) { return LoadU16(block->Buffer, RequestField::Status); }

// Blocks are reused without being cleared, so every field that a reply is
// read from is zeroed before the request goes out: a driver that leaves one
// of them alone then answers 0, not the stale bytes of an earlier request.
void ClearReplyField(RequestBlock* block, std::size_t at, std::size_t length) {
  std::fill_n(block->Buffer.begin() + static_cast<std::ptrdiff_t>(at), length, std::uint8_t{0});
}

}  // namespace

// Initialise only empties the two heads and frees nothing. Any other reason than the two named
// does nothing. Every path returns true.
bool PciAccessEntry(std::uint32_t reason, std::uintptr_t, std::uintptr_t) {
  if (reason == PciAccessInitialise) {
    std::lock_guard guard(PciLock);
    RequestPool = nullptr;
    OpenBoards = nullptr;
  } else if (reason == PciAccessShutDown) {
    // The lock is held just long enough to read the head's handle, and CloseBoard runs after it is
    // dropped. A successful close unlinks that head, so the loop stops once the list is empty.
    for (;;) {
      DeviceHandle first = InvalidDevice;
      {
        std::lock_guard guard(PciLock);
        if (OpenBoards == nullptr) break;
        first = OpenBoards->Handle;
      }
      CloseBoard(first);
    }
    ReleaseBlockList(RequestPool);
  }
  return true;
}

DriverStatus OpenBoard(BoardLocator* locator, DeviceHandle* handle) {
  if (locator == nullptr || handle == nullptr) return StatusMissingArgument;
  *handle = InvalidDevice;
  // An empty name asks for a search: SearchBoard fills the locator with the first matching board
  // (index 0) before the device is opened by that name.
  if (locator->Name[0] == '\0') {
    const DriverStatus found = SearchBoard(locator, 0);
    if (found != StatusOk) return found;
  }

  const DeviceHandle device = platform::OpenDevice(LocatorName(*locator));
  if (device == InvalidDevice) return StatusFailed;
  // The record keeps the locator as it stands here, before the driver's open reply overwrites the
  // caller's copy below.
  if (RegisterBoard(device, *locator) == nullptr) {
    platform::CloseDevice(device);
    return StatusNoMemory;
  }

  std::uint8_t major = 0, minor = 0, revision = 0;
  QueryDriverVersion(device, &major, &minor, &revision);

  RequestBlock* block = AcquireRequest();
  if (block != nullptr) ClearReplyField(block, RequestField::Locator, sizeof(BoardLocator));
  const bool answered = block != nullptr && Send(device, block, RequestOpen);
  if (answered) *locator = LoadLocator(block->Buffer);
  ReleaseRequest(block);
  // The failed board is closed through CloseBoard, which also drops the record registered above.
  // The result is StatusNoMemory when no block was free, and StatusFailed when the driver did not
  // answer.
  if (!answered) {
    CloseBoard(device);
    return block == nullptr ? StatusNoMemory : StatusFailed;
  }
  *handle = device;
  return StatusOk;
}

// Each driver's bridge device (its name plus "-0") is asked for the index still wanted, and the
// running count of matches is kept across drivers. Example with wantedIndex 3: the first driver
// gets 3 and reports 2 matches, so the second gets 1. If it reports 2, the count reaches 4 > 3 and
// its reply locator is the board. Bridge locators carry a name, so OpenBoard does not search
// again.
DriverStatus SearchBoard(BoardLocator* locator, std::uint32_t wantedIndex) {
  if (locator == nullptr) return StatusMissingArgument;
  RequestBlock* search = AcquireRequest();
  if (search == nullptr) return StatusNoMemory;

  std::uint64_t matches = 0;  // wide, so that drivers' counts cannot wrap it
  bool anyDriver = false;
  for (std::size_t i = 0; i < DriverNameCount; ++i) {
    BoardLocator bridge = MakeLocator(std::string(DriverNames[i]) + "-0");
    DeviceHandle device = InvalidDevice;
    if (OpenBoard(&bridge, &device) != StatusOk) continue;
    anyDriver = true;

    StoreU32(search->Buffer, RequestField::Value, static_cast<std::uint32_t>(wantedIndex - matches));
    StoreLocator(search->Buffer, *locator);
    if (Send(device, search, RequestSearch)) matches += LoadU32(search->Buffer, RequestField::Value);
    if (wantedIndex < matches) {
      *locator = LoadLocator(search->Buffer);
      ReleaseRequest(search);
      CloseBoard(device);
      return StatusOk;
    }
    CloseBoard(device);
  }
  ReleaseRequest(search);
  // StatusNoDriver only when no bridge device could be opened at all. StatusFailed when drivers
  // were reached but too few boards matched.
  return anyDriver ? StatusFailed : StatusNoDriver;
}

// An unknown handle gives StatusFailed and leaves the device open. The record stays listed until
// the regions and the driver buffer are given back, because UnmapDriverBuffer finds it by handle.
// After that it is unlinked, its block lists are freed, it is deleted and the device is closed.
DriverStatus CloseBoard(DeviceHandle handle) {
  BoardRecord* record = FindBoard(handle);
  if (record == nullptr) return StatusFailed;

  for (std::size_t index = 0; index < BarSlotCount; ++index) {
    BarSlot& slot = record->Regions[index];
    if (slot.Address == 0) continue;
    // The driver's answer does not matter: the slot is emptied regardless.
    if (RequestBlock* block = AcquireRequest()) {
      StoreU16(block->Buffer, RequestField::Index, static_cast<std::uint16_t>(index));
      platform::WriteRequestAddress(block->Buffer.data(), slot.Address);
      platform::ForgetDeviceRegion(handle, slot.Address);
      Send(handle, block, RequestUnmapRegion);
      ReleaseRequest(block);
    }
    // Also reached when no request block was free: the slot is emptied although the driver was
    // never asked to unmap it.
    ClearSlot(slot);
  }
  if (record->Buffer.UserAddress != 0) {
    std::uint32_t address = record->Buffer.UserAddress;
    UnmapDriverBuffer(handle, &address);
  }
  UnlinkBoard(record);
  ReleaseBlockList(record->BlockLists[0]);
  ReleaseBlockList(record->BlockLists[1]);
  delete record;
  platform::CloseDevice(handle);
  return StatusOk;
}

// The driver packs the version into one word: major in bits 16-23, minor in 8-15, revision in 0-7.
// For example, 0x00030102 gives 3, 1 and 2. The outputs are set even when the driver did not
// answer; the result is then StatusFailed.
DriverStatus QueryDriverVersion(DeviceHandle handle, std::uint8_t* major, std::uint8_t* minor, std::uint8_t* revision) {
  if (major == nullptr || minor == nullptr || revision == nullptr) return StatusMissingArgument;
  if (FindBoard(handle) == nullptr) return StatusNotOpen;
  RequestBlock* block = AcquireRequest();
  if (block == nullptr) return StatusNoMemory;
  ClearReplyField(block, RequestField::Value, sizeof(std::uint32_t));
  const bool answered = Send(handle, block, RequestVersion);
  const std::uint32_t version = LoadU32(block->Buffer, RequestField::Value);
  ReleaseRequest(block);
  *major = static_cast<std::uint8_t>(version >> 16);
  *minor = static_cast<std::uint8_t>(version >> 8);
  *revision = static_cast<std::uint8_t>(version);
  return answered ? StatusOk : StatusFailed;
}

// The outputs are zeroed first, so every early return leaves them 0. A slot that already has an
// address is answered from the record without asking the driver. A slot whose earlier request
// brought no address gives StatusMapRequested.
DriverStatus MapBarWindow(DeviceHandle handle, std::uint8_t index, std::uint64_t* address, std::uint32_t* size) {
  if (address == nullptr) return StatusMissingArgument;
  *address = 0;
  if (size != nullptr) *size = 0;
  if (index >= BarSlotCount) return StatusBadBarIndex;
  BoardRecord* record = FindBoard(handle);
  if (record == nullptr) return StatusNotOpen;

  BarSlot& slot = record->Regions[index];
  if (slot.Address != 0) {
    *address = slot.Address;
    if (size != nullptr) *size = slot.Size;
    return StatusOk;
  }
  if (slot.MapRequested) return StatusMapRequested;

  RequestBlock* block = AcquireRequest();
  if (block == nullptr) return StatusNoMemory;
  // Stays set until the slot is emptied: a request that brought no address
  // leaves the region unmappable until the board is closed.
  slot.MapRequested = true;
  StoreU16(block->Buffer, RequestField::Index, index);
  platform::WriteRequestAddress(block->Buffer.data(), 0);
  platform::WriteRegionSize(block->Buffer.data(), 0);
  Send(handle, block, RequestMapRegion);
  std::uint64_t mapped = platform::ReadRequestAddress(block->Buffer.data());
  std::uint32_t length = mapped == 0 ? 0 : platform::ReadRegionSize(block->Buffer.data());
  DriverStatus status = ReplyStatus(block);
  // A mapping of unknown length, or too short for the interface header,
  // cannot be read safely: it is given back and refused, and the region then
  // counts as one whose request brought no address.
  if (mapped != 0 && length < InterfaceHeader::HeaderSize) {
    platform::WriteRequestAddress(block->Buffer.data(), mapped);
    platform::ForgetDeviceRegion(handle, mapped);
    Send(handle, block, RequestUnmapRegion);
    mapped = 0;
    length = 0;
    status = StatusFailed;
  }
  ReleaseRequest(block);

  // Stored even when the address is 0, which leaves the slot empty with MapRequested still set.
  StoreSlot(slot, mapped, length);
  *address = mapped;
  if (size != nullptr) *size = length;
  return status;
}

// The slot is found by its mapped address; an address held by no slot gives StatusNoSuchMapping.
// The caller's address and the slot are cleared whatever the driver answers, and the driver's
// status is returned.
DriverStatus UnmapBarWindow(DeviceHandle handle, std::uint64_t* address) {
  if (address == nullptr) return StatusMissingArgument;
  if (*address == 0) return StatusNoSuchMapping;
  BoardRecord* record = FindBoard(handle);
  if (record == nullptr) return StatusNotOpen;

  std::size_t index = 0;
  while (index < BarSlotCount && record->Regions[index].Address != *address) ++index;
  if (index == BarSlotCount) return StatusNoSuchMapping;

  RequestBlock* block = AcquireRequest();
  if (block == nullptr) return StatusNoMemory;
  StoreU16(block->Buffer, RequestField::Index, static_cast<std::uint16_t>(index));
  platform::WriteRequestAddress(block->Buffer.data(), *address);
  platform::ForgetDeviceRegion(handle, *address);
  Send(handle, block, RequestUnmapRegion);
  const DriverStatus status = ReplyStatus(block);
  ReleaseRequest(block);

  *address = 0;
  ClearSlot(record->Regions[index]);
  return status;
}

// The register offset travels in the index field and the value in the value field. When the driver
// cannot be reached, Send's failed reply makes the result StatusFailed.
DriverStatus WriteBridgeRegister(DeviceHandle handle, std::uint16_t offset, std::uint32_t value) {
  if (FindBoard(handle) == nullptr) return StatusNotOpen;
  RequestBlock* block = AcquireRequest();
  if (block == nullptr) return StatusNoMemory;
  StoreU16(block->Buffer, RequestField::Index, offset);
  StoreU32(block->Buffer, RequestField::Value, value);
  Send(handle, block, RequestWriteBridge);
  const DriverStatus status = ReplyStatus(block);
  ReleaseRequest(block);
  return status;
}

// Only the buffer recorded for this board can be unmapped, and only with a complete descriptor,
// meaning non-zero second and third words. The record and the caller's address are cleared only
// when the driver reports StatusOk; otherwise the buffer stays recorded.
DriverStatus UnmapDriverBuffer(DeviceHandle handle, std::uint32_t* address) {
  if (address == nullptr) return StatusMissingArgument;
  if (*address == 0) return StatusNoSuchMapping;
  BoardRecord* record = FindBoard(handle);
  if (record == nullptr) return StatusNotOpen;
  if (*address != record->Buffer.UserAddress) return StatusNoSuchMapping;
  const BufferDescriptor descriptor = record->Buffer;
  if (descriptor.Second == 0 || descriptor.Third == 0) return StatusBadDescriptor;

  RequestBlock* block = AcquireRequest();
  if (block == nullptr) return StatusNoMemory;
  StoreU32(block->Buffer, RequestField::Descriptor, descriptor.UserAddress);
  StoreU32(block->Buffer, RequestField::Descriptor + 4, descriptor.Second);
  StoreU32(block->Buffer, RequestField::Descriptor + 8, descriptor.Third);
  // The driver's word at 12 comes back too; nothing here needs it.
  Send(handle, block, RequestUnmapBuffer);
  const DriverStatus status = ReplyStatus(block);
  ReleaseRequest(block);

  if (status == StatusOk) {
    std::lock_guard guard(PciLock);
    record->Buffer.UserAddress = 0;
    *address = 0;
  }
  return status;
}

}  // namespace qvr
