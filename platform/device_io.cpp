// Linux implementation of device I/O: character devices through ioctl, and
// user-space drivers through the socket protocol of device_protocol.h.
#include "platform/device_io.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/device_protocol.h"

namespace qvr::platform {

namespace {

// Marks a request in flight in OverlappedRecord::internal.
constexpr std::uintptr_t RequestPending = 0x103;

// How long a user-space driver may take to answer one request.
constexpr int ReplyTimeoutSeconds = 10;

// Most descriptors a reply may carry; extra ones are closed unused.
constexpr std::size_t MaxReplyDescriptors = 4;

// State kept for each open handle. FindDevice hands out shared_ptr copies, so a record stays alive
// while a request is using it, even after CloseDevice has removed it from the map.
struct OpenDeviceRecord {
  bool isSocket = false;
  // Once this is set, every later exchange fails without touching the socket. It is set after a
  // failed send or an incomplete or timed-out reply.
  bool broken = false;                      // a socket driver that failed once
  struct Region {
    std::size_t length = 0;
    // The descriptor received with the map reply. It stays open while the view exists and is
    // closed when the region is released.
    int object = -1;  // the driver's memory object behind the view
  };
  // The key is the address written back to the caller, so an unmap request finds its region by the
  // address in its buffer.
  std::map<std::uintptr_t, Region> regions;  // views mapped for this device, by address
  std::mutex exchange;                      // one request at a time per device
};

// Guards only the map of devices; each record's exchange mutex serializes the requests on that
// device.
std::mutex devicesLock;
std::map<int, std::shared_ptr<OpenDeviceRecord>> devices;

std::shared_ptr<OpenDeviceRecord> FindDevice(DeviceHandle device) {
  std::lock_guard guard(devicesLock);
  const auto found = devices.find(static_cast<int>(device));
  return found == devices.end() ? nullptr : found->second;
}

int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit together with its terminating zero; a longer path fails like a failed
  // connect.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // With these timeouts, a driver that stops answering makes send or recvmsg fail after ten
  // seconds instead of blocking, and the device is then marked broken.
  const timeval timeout{ReplyTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Maps `size` bytes of a memory object received with a map reply. nullptr
// when the object is not one or is shorter than claimed.
void* MapRegion(int fd, std::uint64_t size) {
  struct stat info {};
  // The size must be nonzero and fit the reply's u32 region-size field.
  if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  // Only a regular file at least `size` bytes long is mapped, so the view never runs past the end
  // of the object.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) < size) {
    return nullptr;
  }
  void* view = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : view;
}

void ReleaseRegion(std::uintptr_t address, const OpenDeviceRecord::Region& region) {
  munmap(reinterpret_cast<void*>(address), region.length);
  if (region.object >= 0) close(region.object);
}

// One request and its reply over a user-space driver's socket.
bool SocketExchange(int fd, OpenDeviceRecord& record, std::uint32_t code, std::uint8_t* buffer) {
  if (record.broken) return false;

  // The local view is released before the request is sent, so it is gone even if the driver then
  // fails. An unknown address is simply forwarded.
  if (code == RequestUnmapRegion) {
    const auto found = record.regions.find(static_cast<std::uintptr_t>(ReadRequestAddress(buffer)));
    if (found != record.regions.end()) {
      ReleaseRegion(found->first, found->second);
      record.regions.erase(found);
    }
  }

  DeviceRequestMessage request{};
  request.code = code;
  std::memcpy(request.buffer, buffer, RequestBufferSize);
  // MSG_NOSIGNAL turns a closed driver socket into a send error rather than a SIGPIPE.
  if (send(fd, &request, sizeof(request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request))) {
    record.broken = true;
    return false;
  }

  DeviceReplyMessage reply{};
  iovec part{&reply, sizeof(reply)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for MaxReplyDescriptors descriptors. Sending more truncates the control data, which sets
  // MSG_CTRUNC and gets the reply refused.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxReplyDescriptors)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  // MSG_CMSG_CLOEXEC keeps received descriptors from being inherited across exec.
  const ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);

  int regionFd = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      // Only the first descriptor is kept for a region; each further one is closed at once.
      if (regionFd < 0) {
        regionFd = received;
      } else {
        close(received);
      }
    }
  }

  // A sequenced-packet socket keeps message boundaries, so anything other than one whole
  // reply-sized message with no truncation counts as failure.
  const bool whole = got == static_cast<ssize_t>(sizeof(reply)) && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  if (!whole) {
    if (regionFd >= 0) close(regionFd);
    record.broken = true;
    return false;
  }

  std::memcpy(buffer, reply.buffer, RequestBufferSize);
  // For a map request, the address and size from the driver are replaced by those of the local
  // view. Both are 0 when no descriptor came or mapping failed, and a failed mapping also writes
  // MapFailedStatus, little-endian, into the status.
  if (code == RequestMapRegion) {
    std::uint64_t address = 0;
    std::uint32_t size = 0;
    if (regionFd >= 0) {
      if (void* view = MapRegion(regionFd, reply.regionSize)) {
        address = reinterpret_cast<std::uintptr_t>(view);
        size = static_cast<std::uint32_t>(reply.regionSize);
        // The object stays open: locks on the card are taken on it.
        record.regions[address] = {size, regionFd};
        regionFd = -1;
      } else {
        buffer[StatusOffset] = static_cast<std::uint8_t>(MapFailedStatus);
        buffer[StatusOffset + 1] = static_cast<std::uint8_t>(MapFailedStatus >> 8);
      }
    }
    WriteRequestAddress(buffer, address);
    WriteRegionSize(buffer, size);
  }
  // Closes any received descriptor that no region took over.
  if (regionFd >= 0) close(regionFd);
  return true;
}

}  // namespace

std::string DeviceDirectory() {
  const char* folder = std::getenv("QVR_DEVICE_DIR");
  // An empty QVR_DEVICE_DIR counts as unset.
  return folder != nullptr && *folder != '\0' ? folder : "/dev";
}

std::string DevicePath(const std::string& name) {
  // The name must be a single path component: "card0" is accepted, while "a/b", "..", or a name
  // with an embedded zero gives an empty path.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  return DeviceDirectory() + "/" + name;
}

DeviceHandle OpenDevice(const std::string& name) {
  const std::string path = DevicePath(name);
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return InvalidDevice;

  auto record = std::make_shared<OpenDeviceRecord>();
  int fd = -1;
  // A socket means a user-space driver and a character device is opened directly; any other kind
  // leaves fd at -1 and fails.
  if (S_ISSOCK(info.st_mode)) {
    fd = ConnectSocket(path);
    record->isSocket = true;
  } else if (S_ISCHR(info.st_mode)) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) return InvalidDevice;

  std::lock_guard guard(devicesLock);
  // The record is keyed by the descriptor, which is also the handle returned.
  devices[fd] = std::move(record);
  return fd;
}

void CloseDevice(DeviceHandle device) {
  std::shared_ptr<OpenDeviceRecord> record;
  {
    // Removing the record first makes new requests fail. Taking the exchange lock afterwards waits
    // for a request already in progress before the views are released and the descriptor is
    // closed.
    std::lock_guard guard(devicesLock);
    const auto found = devices.find(static_cast<int>(device));
    if (found == devices.end()) return;
    record = std::move(found->second);
    devices.erase(found);
  }
  std::lock_guard exchange(record->exchange);
  for (const auto& [address, region] : record->regions) ReleaseRegion(address, region);
  record->regions.clear();
  close(static_cast<int>(device));
}

bool DeviceControl(DeviceHandle device, std::uint32_t code, std::uint8_t* buffer36, OverlappedRecord& overlapped) {
  const auto record = FindDevice(device);
  if (!record || buffer36 == nullptr) return false;
  std::lock_guard exchange(record->exchange);
  // The record reads as pending only while the exchange runs, and RequestStillIncomplete reports
  // that state.
  overlapped.internal = RequestPending;
  const bool answered = record->isSocket
                            ? SocketExchange(static_cast<int>(device), *record, code, buffer36)
                            : ioctl(static_cast<int>(device), static_cast<unsigned long>(code), buffer36) >= 0;
  overlapped.internal = 0;
  return answered;
}

LockHandle DeviceLockHandle(DeviceHandle device) {
  const auto record = FindDevice(device);
  if (!record) return NoLockHandle;
  std::lock_guard exchange(record->exchange);
  // A character device is locked through its own handle. A socket driver is locked through the
  // first region object in address order, and NoLockHandle is returned while no region is mapped.
  if (!record->isSocket) return OpenLockHandle(device);
  for (const auto& [address, region] : record->regions) {
    if (region.object >= 0) return OpenLockHandle(region.object);
  }
  return NoLockHandle;
}

EventHandle CreateManualResetEvent() {
  // The event starts with a count of zero; failure gives NoEvent.
  const int fd = eventfd(0, EFD_CLOEXEC);
  return fd < 0 ? NoEvent : fd;
}

void CloseEvent(EventHandle event) {
  // Negative handles such as NoEvent are ignored.
  if (event >= 0) close(static_cast<int>(event));
}

bool RequestStillIncomplete(const OverlappedRecord& overlapped) { return overlapped.internal == RequestPending; }

}  // namespace qvr::platform
