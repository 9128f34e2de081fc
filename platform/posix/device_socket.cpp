// The client side of the user-space driver transport.
#include "platform/device_socket.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

namespace qvr::platform {

// The client's record of one connection.
struct SocketDevice {
  bool broken = false;  // a driver that failed once
  struct Region {
    std::size_t length = 0;
    int object = -1;  // the driver's memory object behind the view
  };
  std::map<std::uintptr_t, Region> regions;  // views mapped for this device, by address
};

namespace {

// How long a user-space driver may take to answer one request.
constexpr int ReplyTimeoutSeconds = 10;

// Most descriptors a reply may carry; extra ones are closed unused.
constexpr std::size_t MaxReplyDescriptors = 4;

int ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval timeout{ReplyTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Maps `size` bytes of a memory object received with a map reply. nullptr
// when the object is not one or is shorter than claimed.
void* MapRegion(int fd, std::uint64_t size) {
  struct stat info {};
  if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) < size) {
    return nullptr;
  }
  void* view = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : view;
}

void ReleaseRegion(std::uintptr_t address, const SocketDevice::Region& region) {
  munmap(reinterpret_cast<void*>(address), region.length);
  if (region.object >= 0) close(region.object);
}

// One request and its reply over a user-space driver's socket.
bool SocketExchange(int fd, SocketDevice& record, std::uint32_t code, std::uint8_t* buffer) {
  if (record.broken) return false;

  DeviceRequestMessage request{};
  request.code = code;
  std::memcpy(request.buffer, buffer, DeviceBufferSize);
  if (send(fd, &request, sizeof(request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request))) {
    record.broken = true;
    return false;
  }

  DeviceReplyMessage reply{};
  iovec part{&reply, sizeof(reply)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxReplyDescriptors)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  const ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);

  int regionFd = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      if (regionFd < 0) {
        regionFd = received;
      } else {
        close(received);
      }
    }
  }

  const bool whole = got == static_cast<ssize_t>(sizeof(reply)) && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  if (!whole) {
    if (regionFd >= 0) close(regionFd);
    record.broken = true;
    return false;
  }

  std::memcpy(buffer, reply.buffer, DeviceBufferSize);
  if ((reply.flags & ReplyMapsRegion) != 0) {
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
  if (regionFd >= 0) close(regionFd);
  return true;
}

}  // namespace

std::shared_ptr<SocketDevice> ConnectSocketDevice(const std::string& path, int& fd) {
  fd = ConnectSocket(path);
  return fd < 0 ? nullptr : std::make_shared<SocketDevice>();
}

bool SocketDeviceControl(SocketDevice& device, int fd, std::uint32_t code, std::uint8_t* buffer) {
  return SocketExchange(fd, device, code, buffer);
}

LockHandle SocketDeviceLockHandle(SocketDevice& device) {
  for (const auto& [address, region] : device.regions) {
    if (region.object >= 0) return OpenLockHandle(region.object);
  }
  return NoLockHandle;
}

void ForgetSocketRegion(SocketDevice& device, std::uint64_t address) {
  const auto found = device.regions.find(static_cast<std::uintptr_t>(address));
  if (found == device.regions.end()) return;
  ReleaseRegion(found->first, found->second);
  device.regions.erase(found);
}

void ReleaseSocketDevice(SocketDevice& device) {
  for (const auto& [address, region] : device.regions) ReleaseRegion(address, region);
  device.regions.clear();
}

}  // namespace qvr::platform
