// The one connection of the process to the card's interface memory, reached
// by the named shared-memory object or through the card's PCI driver.
// Every access to the memory is a real aligned load or store, never served
// from a copy, and stays inside the memory that was reached.
#pragma once

#include <cstdint>
#include <string>

#include "card/driver_status.h"
#include "platform/file_lock.h"
#include "platform/shared_memory.h"

namespace qvr {

inline constexpr const char* DefaultMappingName = "QVRZORVA mapped file";

// The environment variable that names another interface memory than the
// default; empty or unset means the default.
inline constexpr const char* MappingNameVariable = "QVR_MAPPING_NAME";
std::string MappingNameFromEnvironment();

// The card on the PCI route: devices "QVZORVA-0" to "QVZORVA-127", and the
// memory region that holds the interface memory.
inline constexpr int CardDeviceInstances = 128;
std::string CardDeviceName(int instance);
inline constexpr std::uint8_t InterfaceRegion = 2;

// Linux: the group that the card's package makes, and gives the card's
// interface memory and devices to, so that its members reach the card.
inline constexpr const char* CardGroupName = "qvr";

struct CardInterface {
  std::string MappingName;
  platform::SharedMemoryHandle MappingHandle = platform::NoSharedMemory;  // none on the PCI route
  std::string DevicePath;                                                 // on the PCI route: the card's device
  std::uint8_t* Base = nullptr;                                           // start of the interface memory, or none
  std::uint32_t AreaBOffset = 0;  // copied from the header when Magic is present
  std::size_t MappedSize = 0;     // length of the memory at Base; nothing beyond it is touched
  // For the programming-run lock on the card (card_lock.h): a handle of the
  // connection's own on the file behind the memory, on either route.
  platform::LockHandle LockHandle = platform::NoLockHandle;
  bool LockHeld = false;
  // Why the last ConnectInterface reached no card although a card's
  // interface memory is there: the named mapping or a card's device exists
  // and cannot be opened. For the user, without a line feed, such as
  //   cannot open the card's interface memory "QVRZORVA mapped file":
  //   Permission denied; is this user in the group qvr?
  // Empty when a card was reached, or when there is nothing to open.
  std::string Refusal;
};

// The process-wide connection. Empty at program start.
extern CardInterface TheCard;

// Connects by the named mapping, else by the PCI route (QVZORVA-0 to
// QVZORVA-127, region 2). Returns a DriverStatus sign-extended: StatusOk when
// the memory was reached and carries the magic, or the marker that a
// programming run leaves there until the card restarts (a run cut short by a
// killed loader must not make the card unreachable); StatusFailed, or on the
// PCI route the failing status of the last region mapping, otherwise.
// Whatever an earlier connection held is released first. Sets Refusal.
std::int32_t ConnectInterface();

// Releases whatever route the connection holds (on the PCI route: shuts the
// PCI driver access library down), and the card lock with it. AreaBOffset
// keeps its value.
void DisconnectInterface();

// Stores `value` at Base + offset and reads it back, retrying up to 1,000,000
// times; when it never sticks, clears area B + 0x150 the same way (one level
// of nesting). Reports nothing. Does nothing for a word outside the memory.
void WriteInterfaceWord(std::uint32_t offset, std::uint32_t value);

// Fresh aligned loads from the interface memory at Base + offset. 0 when not
// connected, or for a word that is misaligned or lies outside the memory.
std::uint32_t ReadInterfaceWord(std::uint32_t offset);
std::uint8_t ReadInterfaceByte(std::uint32_t offset);

}  // namespace qvr
