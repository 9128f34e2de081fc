// The server side of the user-space driver transport.
#include "simcard/device_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/device_socket.h"

namespace qvr::simcard {

namespace {

using platform::DeviceReplyMessage;
using platform::DeviceRequestMessage;

bool MakeSocketAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit in sun_path; an empty path is refused too.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when something accepts connections at `address`.
bool SomeoneServes(const sockaddr_un& address) {
  const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // A stale socket file with no listener refuses the connection, so only a live server makes this
  // true.
  const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(probe);
  return live;
}

// Makes the listening socket, replacing only a stale socket. -1 on failure.
int Listen(const std::string& path) {
  sockaddr_un address;
  if (!MakeSocketAddress(path, address)) return -1;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    // Only a socket file that nobody serves is removed; any other file, or a live server, makes
    // the call fail.
    if (!S_ISSOCK(info.st_mode) || SomeoneServes(address)) return -1;
    unlink(path.c_str());
  }
  // The listener is non-blocking, so accept4 after poll reports it ready can never hang the loop.
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return -1;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 16) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// Sends the reply, with the region's descriptor when the answer has one.
bool SendReply(int client, const DeviceReplyMessage& reply, int regionFd) {
  iovec part{const_cast<DeviceReplyMessage*>(&reply), sizeof(reply)};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // The control buffer is attached only when there is a descriptor. SCM_RIGHTS hands the client
  // its own duplicate, and the server keeps regionFd open.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (regionFd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &regionFd, sizeof(int));
  }
  // MSG_NOSIGNAL turns a vanished client into a failed send instead of SIGPIPE; the send succeeds
  // only when the whole reply went out.
  return sendmsg(client, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(reply));
}

// Answers one message from `client`. False when the connection is to end.
bool ServeOneRequest(int client, const DeviceHandler& handler) {
  DeviceRequestMessage request{};
  // MSG_TRUNC makes recv report a message's full length even when it overflows the buffer, so a
  // longer message fails the size check below. A return of 0 means the peer closed.
  const ssize_t got = recv(client, &request, sizeof(request), MSG_TRUNC | MSG_DONTWAIT);
  // A momentary lack of data or a signal keeps the connection; other errors end it.
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got != static_cast<ssize_t>(sizeof(request))) return false;  // closed, or not a request
  DeviceReplyMessage reply{};
  // The handler edits a copy of the request's buffer, and that copy goes back as the reply.
  std::memcpy(reply.buffer, request.buffer, sizeof(reply.buffer));
  const DeviceAnswer answer = handler(request.code, reply.buffer);
  if (answer.mapsRegion) reply.flags |= platform::ReplyMapsRegion;
  if (answer.regionFd >= 0) reply.regionSize = answer.regionSize;
  return SendReply(client, reply, answer.regionFd);
}

}  // namespace

bool ServeDevice(const std::string& path, const DeviceHandler& handler, const std::atomic<bool>& stop,
                 const std::function<void()>& ready) {
  const int listener = Listen(path);
  if (listener < 0) return false;
  if (ready) ready();

  std::vector<int> clients;
  while (!stop.load()) {
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    for (const int client : clients) watched.push_back({client, POLLIN, 0});
    // A timeout or a poll error skips the round, so `stop` is looked at again within about 100 ms.
    if (poll(watched.data(), watched.size(), 100) <= 0) continue;

    std::vector<int> remaining;
    for (std::size_t i = 1; i < watched.size(); ++i) {
      const int client = watched[i].fd;
      // A client with no events is kept. One with input is served one message. One with only a
      // hangup or error event is closed.
      const bool keep =
          watched[i].revents == 0 || ((watched[i].revents & POLLIN) != 0 && ServeOneRequest(client, handler));
      if (keep) {
        remaining.push_back(client);
      } else {
        close(client);
      }
    }
    clients = std::move(remaining);

    // A new client is accepted after the existing ones are served, and is watched from the next
    // round.
    if ((watched[0].revents & POLLIN) != 0) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) clients.push_back(client);
    }
  }

  // On stop, every client and the listener are closed and the socket file is removed, so a restart
  // finds no stale socket.
  for (const int client : clients) close(client);
  close(listener);
  unlink(path.c_str());
  return true;
}

}  // namespace qvr::simcard
