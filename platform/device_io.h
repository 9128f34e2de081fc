// Device I/O to the card's driver: open a device by name, send device-control
// requests with the 36-byte request buffer, events, and the "still
// incomplete" question. Linux: devices live in DeviceDirectory() (/dev, or the
// folder named by QVR_DEVICE_DIR); a character device there is driven with
// ioctl, a socket there is a user-space driver (device_socket.h). Windows:
// the kernel driver's devices \\.\NAME, opened for overlapped requests and
// driven with DeviceIoControl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "platform/open_refusal.h"

namespace qvr::platform {

using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle InvalidDevice = -1;
using EventHandle = std::intptr_t;
inline constexpr EventHandle NoEvent = -1;

// The overlapped-I/O record that travels with each request block: two status
// words, two offset words and an event.
struct OverlappedRecord {
  std::uintptr_t internal = 0;
  std::uintptr_t internalHigh = 0;
  std::uint32_t offset = 0;
  std::uint32_t offsetHigh = 0;
  EventHandle event = NoEvent;
};

// Linux: QVR_DEVICE_DIR when set and not empty, else /dev. Windows: \\.
std::string DeviceDirectory();
// The device path for a device name: DeviceDirectory() + "/" + name on
// Linux, \\.\NAME on Windows. Empty for a name that is not a plain file
// name (empty, ".", "..", or containing '/'; on Windows also '\' or ':').
std::string DevicePath(const std::string& name);

// Opens an existing device (Linux: a character device or a user-space
// driver's socket) for reading and writing, shared for reading and writing;
// not inherited by child processes. InvalidDevice on failure.
DeviceHandle OpenDevice(const std::string& name);
// After OpenDevice failed: why, when the device exists all the same (a
// second look, nothing kept open; Linux: a character device or a socket).
// Empty when there is no such device, or it now opens.
std::optional<OpenRefusal> DeviceRefusal(const std::string& name);
// Closes a device opened by OpenDevice and releases the regions it mapped.
void CloseDevice(DeviceHandle device);

// A handle of its own for locking what the device's mapped region lives in:
// a user-space driver's memory object, or else the device itself (Windows:
// a named lock made from the device's name). The caller closes it
// (CloseLockHandle). NoLockHandle when there is none.
LockHandle DeviceLockHandle(DeviceHandle device);

// The caller is about to ask the driver to release the region mapped at
// `address`: this process lets go of its view first (a user-space driver's
// memory object is mapped by the process itself; a kernel driver unmaps its
// regions itself, and nothing is done).
void ForgetDeviceRegion(DeviceHandle device, std::uint64_t address);

// Sends one request with `buffer36` as input and output, with `overlapped`
// as the request's overlapped record: the driver's reply is in the buffer
// when this returns true. False when the request could not be delivered or
// answered (the buffer is then as it was); a user-space driver that fails
// once is not asked again. Windows: the driver must complete the request
// before the call returns; one that leaves it pending gets false, and the
// request stays incomplete (RequestStillIncomplete) until it does.
bool DeviceControl(DeviceHandle device, std::uint32_t code, std::uint8_t* buffer36, OverlappedRecord& overlapped);

// An unnamed event, manual reset, not signalled. NoEvent on failure.
EventHandle CreateManualResetEvent();
void CloseEvent(EventHandle event);

// True while the request last made with `overlapped` has not completed
// (Windows: GetOverlappedResult without waiting reports error 996).
bool RequestStillIncomplete(const OverlappedRecord& overlapped);

}  // namespace qvr::platform
