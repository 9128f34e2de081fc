// Windows implementation of device I/O: the card's kernel driver, reached
// through its devices \\.\NAME with overlapped device-control requests.
#include "platform/device_io.h"

#include <windows.h>

#include <cstddef>
#include <map>
#include <mutex>

#include "platform/device_buffer.h"
#include "platform/windows/system_text.h"

namespace qvr::platform {

namespace {

// Values of the device's opening.
constexpr DWORD ReadWriteAccess = 0xC0000000;  // GENERIC_READ | GENERIC_WRITE
// The share mode lets other handles to the same device stay open beside this one, reading and
// writing too.
constexpr DWORD ShareReadWrite = 3;            // FILE_SHARE_READ | FILE_SHARE_WRITE
constexpr DWORD ExistingOnly = 3;              // OPEN_EXISTING
constexpr DWORD Overlapped = 0x40000000;       // FILE_FLAG_OVERLAPPED
constexpr DWORD StillIncomplete = 996;         // ERROR_IO_INCOMPLETE

// The record travels to the system as its OVERLAPPED.
static_assert(sizeof(OverlappedRecord) == sizeof(OVERLAPPED));
// Each field the system reads or writes sits where OVERLAPPED has it, so a pointer to the record
// can be handed to DeviceIoControl and GetOverlappedResult as an OVERLAPPED pointer; a layout that
// differs stops the build here instead.
static_assert(offsetof(OverlappedRecord, internal) == offsetof(OVERLAPPED, Internal));
static_assert(offsetof(OverlappedRecord, internalHigh) == offsetof(OVERLAPPED, InternalHigh));
static_assert(offsetof(OverlappedRecord, offset) == offsetof(OVERLAPPED, Offset));
static_assert(offsetof(OverlappedRecord, offsetHigh) == offsetof(OVERLAPPED, OffsetHigh));
static_assert(offsetof(OverlappedRecord, event) == offsetof(OVERLAPPED, hEvent));

// Device and event handles travel as integers outside this file and become HANDLEs again only
// here.
HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The names of the open devices, for their locks.
std::mutex devicesLock;
// Maps each handle opened by OpenDevice and not yet closed to the name it was opened under;
// DeviceLockHandle names the card's lock after it, and CloseDevice treats a handle missing here as
// not open.
std::map<DeviceHandle, std::string> devices;

}  // namespace

// The Win32 device namespace: a name such as card0 becomes \\.\card0.
std::string DeviceDirectory() { return "\\\\."; }

std::string DevicePath(const std::string& name) {
  // Names that could reach beyond the device namespace are refused: empty, "." and "..", any
  // separator or drive colon, and an embedded zero, which would end the C string given to
  // CreateFileA early. An empty result is the refusal callers test for.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  return DeviceDirectory() + "\\" + name;
}

// Opened for overlapped I/O, so every request on this handle needs an OverlappedRecord and may
// finish after DeviceControl returns.
DeviceHandle OpenDevice(const std::string& name) {
  const std::string path = DevicePath(name);
  if (path.empty()) return InvalidDevice;
  // No security attributes: the handle is not inherited.
  HANDLE device =
      CreateFileA(path.c_str(), ReadWriteAccess, ShareReadWrite, nullptr, ExistingOnly, Overlapped, nullptr);
  if (device == INVALID_HANDLE_VALUE) return InvalidDevice;
  const auto handle = reinterpret_cast<DeviceHandle>(device);
  std::lock_guard guard(devicesLock);
  devices[handle] = name;
  return handle;
}

// Opens and at once closes the device only to learn why it cannot be opened. A bad name, a device
// that opens, or one that does not exist gives no refusal; any other error gives the system's
// text.
std::optional<OpenRefusal> DeviceRefusal(const std::string& name) {
  const std::string path = DevicePath(name);
  if (path.empty()) return std::nullopt;
  HANDLE device =
      CreateFileA(path.c_str(), ReadWriteAccess, ShareReadWrite, nullptr, ExistingOnly, Overlapped, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    CloseHandle(device);
    return std::nullopt;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
  return OpenRefusal{SystemErrorText(error), {}};
}

void CloseDevice(DeviceHandle device) {
  {
    std::lock_guard guard(devicesLock);
    // The entry goes before CloseHandle: a second close of the same handle, or InvalidDevice,
    // finds nothing and returns, and a handle value the system hands out again later never meets a
    // stale name.
    if (devices.erase(device) == 0) return;
  }
  CloseHandle(AsHandle(device));
}

LockHandle DeviceLockHandle(DeviceHandle device) {
  std::lock_guard guard(devicesLock);
  const auto found = devices.find(device);
  // Every handle to the same card, in any process, opens the same named mutex. The lock handle
  // returned is freed only by CloseLockHandle.
  return found == devices.end() ? NoLockHandle : OpenNamedLock("QVR card lock: " + found->second);
}

// Nothing to forget here: this side keeps no state per region.
void ForgetDeviceRegion(DeviceHandle, std::uint64_t) {}

// The same DeviceBufferSize bytes carry the request in and the answer out. True only when the
// request finished at once; a request the driver queued also returns false, and
// RequestStillIncomplete tells it from a failure.
bool DeviceControl(DeviceHandle device, std::uint32_t code, std::uint8_t* buffer36, OverlappedRecord& overlapped) {
  if (device == InvalidDevice || buffer36 == nullptr) return false;
  // No byte count: the overlapped record takes its place.
  return DeviceIoControl(AsHandle(device), code, buffer36, DeviceBufferSize, buffer36, DeviceBufferSize, nullptr,
                         reinterpret_cast<OVERLAPPED*>(&overlapped)) != FALSE;
}

// Unnamed, not inherited, starting unsignalled; manual reset keeps it signalled after completion
// until it is reset.
EventHandle CreateManualResetEvent() {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event == nullptr ? NoEvent : reinterpret_cast<EventHandle>(event);
}

void CloseEvent(EventHandle event) {
  if (event != NoEvent) CloseHandle(AsHandle(event));
}

// True only while the request is pending: one that completed or failed both give false, so false
// does not mean success.
bool RequestStillIncomplete(const OverlappedRecord& overlapped) {
  // Asked without waiting, so the device handle is not needed.
  DWORD transferred = 0;
  if (GetOverlappedResult(nullptr, reinterpret_cast<OVERLAPPED*>(const_cast<OverlappedRecord*>(&overlapped)),
                          &transferred, FALSE) != FALSE)
    return false;
  return GetLastError() == StillIncomplete;
}

}  // namespace qvr::platform
