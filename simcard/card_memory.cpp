/*
 * Finds the card's interface memory for a client. It first tries the named mapping and maps its
 * whole view; failing that, it opens the devices by index and asks each driver, through a control
 * request, to map the interface region. CardMemory carries whichever handle was opened, plus base
 * and size. CloseCardMemory releases those and resets the object to empty, so each failed attempt
 * leaves an empty CardMemory that the device loop can reuse.
 */
#include "simcard/card_memory.h"

#include <string>

#include "card/card_interface.h"
#include "card/driver_status.h"
#include "card/interface_header.h"
#include "card/request_buffer.h"

namespace qvr::simcard {

namespace {

// Maps region 2 of an open device. Fills base and size on success.
bool MapInterfaceRegion(CardMemory& memory) {
  // The request starts zeroed with only the region index set; the driver fills in the status,
  // address and size.
  RequestBuffer buffer{};
  StoreU16(buffer, RequestField::Index, InterfaceRegion);
  platform::OverlappedRecord overlapped;
  if (!platform::DeviceControl(memory.device, RequestMapRegion, buffer.data(), overlapped)) return false;
  const std::uint64_t address = platform::ReadRequestAddress(buffer.data());
  const std::uint32_t size = platform::ReadRegionSize(buffer.data());
  // A failed status, a null address or a region smaller than the header all count as no region.
  if (LoadU16(buffer, RequestField::Status) != StatusOk || address == 0 || size < InterfaceHeader::HeaderSize)
    return false;
  memory.base = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
  memory.size = size;
  return true;
}

}  // namespace

CardMemory OpenCardMemory(const std::string& mappingName, const std::function<bool(const CardMemory&)>& accept) {
  CardMemory memory;
  memory.mapping = platform::OpenNamedMapping(mappingName);
  if (memory.mapping != platform::NoSharedMemory) {
    memory.where = mappingName;
    // MapWholeView reports the view's size through memory.size.
    void* view = platform::MapWholeView(memory.mapping, memory.size);
    if (view != nullptr && memory.size >= InterfaceHeader::HeaderSize) {
      memory.base = static_cast<std::uint8_t*>(view);
      return memory;
    }
    // base was never set for a view that is too small, so it is unmapped here, because
    // CloseCardMemory would not unmap it.
    if (view != nullptr) platform::UnmapView(view, memory.size);
    CloseCardMemory(memory);
    return memory;
  }
  for (int n = 0; n < CardDeviceInstances; ++n) {
    memory.device = platform::OpenDevice(CardDeviceName(n));
    if (memory.device == platform::InvalidDevice) continue;
    memory.where = CardDeviceName(n);
    // accept sees a filled-in memory. When it refuses, the device is closed and the next index is
    // tried.
    if (MapInterfaceRegion(memory) && (!accept || accept(memory))) return memory;
    CloseCardMemory(memory);
  }
  // Every failed index was reset by CloseCardMemory, so reaching here returns an empty CardMemory.
  return memory;
}

void CloseCardMemory(CardMemory& memory) {
  if (memory.mapping != platform::NoSharedMemory) {
    if (memory.base != nullptr) platform::UnmapView(memory.base, memory.size);
    platform::CloseMapping(memory.mapping);
  }
  // Closing the device releases the view it mapped.
  if (memory.device != platform::InvalidDevice) platform::CloseDevice(memory.device);
  // Resetting clears `where` as well, so a closed CardMemory looks the same as one that reached
  // nothing.
  memory = CardMemory{};
}

}  // namespace qvr::simcard
