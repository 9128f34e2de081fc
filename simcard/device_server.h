// Linux: the server side of the user-space driver transport
// (platform/device_socket.h): a driver that lives in a process of its own and
// serves a device through a socket, as the simulated card's PCI route does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qvr::simcard {

// What a user-space driver answers for one request. The handler edits
// `buffer` in place. A reply that hands over a region sets mapsRegion, and
// regionFd (still owned by the server, which keeps it open; the socket
// carries a duplicate) and regionSize when it has one.
struct DeviceAnswer {
  int regionFd = -1;
  std::uint64_t regionSize = 0;
  bool mapsRegion = false;
};
using DeviceHandler = std::function<DeviceAnswer(std::uint32_t code, std::uint8_t* buffer)>;

// Serves one device path until `stop` reads true (checked at least every
// 100 ms). Creates the socket at `path`, replacing a stale socket that nobody
// serves (anything else at the path, or a live server, makes it fail), calls
// `ready` once the socket accepts connections, and removes the socket on
// return. All client connections are served as their requests arrive; the
// handler runs on the calling thread. False when the socket cannot be made.
bool ServeDevice(const std::string& path, const DeviceHandler& handler, const std::atomic<bool>& stop,
                 const std::function<void()>& ready = {});

}  // namespace qvr::simcard
