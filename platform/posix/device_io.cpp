// Linux implementation of device I/O: a character device is driven with
// ioctl; a socket is a user-space driver, served by its own backend
// (device_socket.h). The backend is chosen when the device is opened.
#include "platform/device_io.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/device_socket.h"

namespace qvr::platform {

namespace {

// Marks a request in flight in OverlappedRecord::internal.
constexpr std::uintptr_t RequestPending = 0x103;

// One record per open descriptor; it is shared so that a call that already found it keeps it alive
// while CloseDevice removes it from the map.
struct OpenDeviceRecord {
  std::shared_ptr<SocketDevice> socket;  // the user-space driver backend, or none for a character device
  // CloseDevice also takes this mutex, so a device is never closed while one of its requests is in
  // flight.
  std::mutex exchange;                   // one request at a time per device
};

// Guards only the map below, which is keyed by the descriptor that OpenDevice returns as the
// handle; requests are serialised per device instead.
std::mutex devicesLock;
std::map<int, std::shared_ptr<OpenDeviceRecord>> devices;

std::shared_ptr<OpenDeviceRecord> FindDevice(DeviceHandle device) {
  std::lock_guard guard(devicesLock);
  const auto found = devices.find(static_cast<int>(device));
  return found == devices.end() ? nullptr : found->second;
}

}  // namespace

std::string DeviceDirectory() {
  const char* folder = std::getenv("QVR_DEVICE_DIR");
  return folder != nullptr && *folder != '\0' ? folder : "/dev";
}

// An embedded NUL is refused too, since it would cut the path short for the system calls.
std::string DevicePath(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  return DeviceDirectory() + "/" + name;
}

// stat follows symbolic links, and the file's type picks the backend; anything that is neither a
// socket nor a character device leaves fd at -1 and gives InvalidDevice.
DeviceHandle OpenDevice(const std::string& name) {
  const std::string path = DevicePath(name);
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return InvalidDevice;

  auto record = std::make_shared<OpenDeviceRecord>();
  int fd = -1;
  if (S_ISSOCK(info.st_mode)) {
    record->socket = ConnectSocketDevice(path, fd);
  } else if (S_ISCHR(info.st_mode)) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) return InvalidDevice;

  std::lock_guard guard(devicesLock);
  devices[fd] = std::move(record);
  return fd;
}

// Repeats OpenDevice's attempt only to capture errno; the socket record is discarded, and a device
// that opens now is closed again at once.
std::optional<OpenRefusal> DeviceRefusal(const std::string& name) {
  const std::string path = DevicePath(name);
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return std::nullopt;
  int fd = -1;
  if (S_ISSOCK(info.st_mode)) {
    ConnectSocketDevice(path, fd);
  } else if (S_ISCHR(info.st_mode)) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  } else {
    return std::nullopt;
  }
  if (fd < 0) return RefusalOf(errno, path);
  close(fd);
  return std::nullopt;
}

// The record leaves the map first so that no new call finds it, then the exchange lock waits out
// any request in flight before the regions are unmapped and the descriptor closed.
void CloseDevice(DeviceHandle device) {
  std::shared_ptr<OpenDeviceRecord> record;
  {
    std::lock_guard guard(devicesLock);
    const auto found = devices.find(static_cast<int>(device));
    if (found == devices.end()) return;
    record = std::move(found->second);
    devices.erase(found);
  }
  std::lock_guard exchange(record->exchange);
  if (record->socket) ReleaseSocketDevice(*record->socket);
  close(static_cast<int>(device));
}

bool DeviceControl(DeviceHandle device, std::uint32_t code, std::uint8_t* buffer36, OverlappedRecord& overlapped) {
  const auto record = FindDevice(device);
  if (!record || buffer36 == nullptr) return false;
  std::lock_guard exchange(record->exchange);
  // While the exchange runs, RequestStillIncomplete on this record reports true; it is cleared
  // whatever the outcome.
  overlapped.internal = RequestPending;
  const bool answered = record->socket
                            ? SocketDeviceControl(*record->socket, static_cast<int>(device), code, buffer36)
                            : ioctl(static_cast<int>(device), static_cast<unsigned long>(code), buffer36) >= 0;
  overlapped.internal = 0;
  return answered;
}

void ForgetDeviceRegion(DeviceHandle device, std::uint64_t address) {
  const auto record = FindDevice(device);
  if (!record) return;
  std::lock_guard exchange(record->exchange);
  if (record->socket) ForgetSocketRegion(*record->socket, address);
}

LockHandle DeviceLockHandle(DeviceHandle device) {
  const auto record = FindDevice(device);
  if (!record) return NoLockHandle;
  std::lock_guard exchange(record->exchange);
  // A character device is locked through a fresh descriptor on the device itself; a socket device
  // through the memory object of a region it handed over.
  return record->socket ? SocketDeviceLockHandle(*record->socket) : OpenLockHandle(device);
}

EventHandle CreateManualResetEvent() {
  // The counter starts at 0, which is the not-signalled state.
  const int fd = eventfd(0, EFD_CLOEXEC);
  return fd < 0 ? NoEvent : fd;
}

void CloseEvent(EventHandle event) {
  if (event >= 0) close(static_cast<int>(event));
}

bool RequestStillIncomplete(const OverlappedRecord& overlapped) { return overlapped.internal == RequestPending; }

}  // namespace qvr::platform
