// Linux: the user-space driver backend of device I/O: a driver that lives in a
// process of its own and serves a device through a socket, in place of a
// kernel driver. Here are the messages and the client side, which
// device_io.cpp chooses when it opens a device that is a socket; the server
// side is the simulated card's (simcard/device_server.h).
//
// A Unix-domain socket (SOCK_SEQPACKET) at DeviceDirectory()/NAME is a
// user-space driver; one connection is one open device:
//
//   client -> server   DeviceRequestMessage  (the code and the 36-byte buffer
//                                             as the client left it)
//   server -> client   DeviceReplyMessage    (the buffer as the driver left
//                                             it, and a region size)
//
// Every request gets exactly one reply, in order. Messages of any other
// length end the connection. The transport does not read the request codes:
// the driver says in the reply's flags which replies hand over a memory
// region, and the caller says which region it gives back
// (ForgetDeviceRegion in device_io.h) before it asks the driver to release it.
//
// Addresses and region lengths travel as device_buffer.h lays them out.
//
// Handing over a region: the reply has ReplyMapsRegion set and carries one
// file descriptor (SCM_RIGHTS) of a memory object (POSIX shared memory or
// memfd) and its length in regionSize. The client maps that many bytes of it
// shared and read-write, then writes the address and length into the reply
// buffer itself; whatever the server wrote at 8, 12 and 16 is replaced. No
// descriptor means address 0 and length 0 with the server's status. A
// descriptor that cannot be mapped (length 0, longer than the object, over
// 4 GiB) gives address 0, length 0 and status MapFailedStatus. A descriptor
// on a reply without the flag is closed unused. Closing the device unmaps
// whatever views it still has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_buffer.h"
#include "platform/file_lock.h"

namespace qvr::platform {

// Status the client puts into a map reply whose descriptor it cannot map.
inline constexpr std::uint16_t MapFailedStatus = 551;

struct DeviceRequestMessage {
  std::uint32_t code;
  std::uint8_t buffer[DeviceBufferSize];
};
static_assert(sizeof(DeviceRequestMessage) == 40);

// Flags of a reply.
inline constexpr std::uint32_t ReplyMapsRegion = 1;

struct DeviceReplyMessage {
  std::uint8_t buffer[DeviceBufferSize];
  std::uint32_t flags;       // ReplyMapsRegion
  std::uint64_t regionSize;  // bytes behind the descriptor sent with a region
};
static_assert(sizeof(DeviceReplyMessage) == 48);

// The client side, for device_io.cpp.
struct SocketDevice;
// Connects to the driver at `path`; nullptr when nobody serves it or it
// cannot be reached (errno tells why).
std::shared_ptr<SocketDevice> ConnectSocketDevice(const std::string& path, int& fd);
// One request and its reply; false when the driver cannot be reached (a
// driver that failed once is not asked again).
bool SocketDeviceControl(SocketDevice& device, int fd, std::uint32_t code, std::uint8_t* buffer);
// A handle of its own for locking the memory object of a region the device
// handed over; NoLockHandle when it handed over none.
LockHandle SocketDeviceLockHandle(SocketDevice& device);
// Unmaps the view of the region at `address`, when the device handed one over.
void ForgetSocketRegion(SocketDevice& device, std::uint64_t address);
// Unmaps every region the device still has mapped.
void ReleaseSocketDevice(SocketDevice& device);

}  // namespace qvr::platform
