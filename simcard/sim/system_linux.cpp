#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_io.h"
#include "simcard/card_memory.h"
#include "simcard/device_server.h"
#include "simcard/sim/pci_devices.h"
#include "simcard/sim/system.h"

namespace qvr::simcard {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Serves the card's and the bridge's devices, each on its own thread, and
// waits until both accept connections. False when one cannot be served.
class DeviceServers {
 public:
  bool Start(const CardDevice& device, const std::atomic<bool>& stop) {
    Serve(
        platform::DevicePath(CardDeviceName(0)),
        [device](std::uint32_t code, std::uint8_t* buffer) { return AnswerCardRequest(device, code, buffer); }, stop);
    Serve(platform::DevicePath(BridgeDeviceName), AnswerBridgeRequest, stop);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || ready_ == threads_.size(); });
    return !failed_;
  }
  void Join() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Serve(const std::string& path, DeviceHandler handler, const std::atomic<bool>& stop) {
    threads_.emplace_back([this, path, handler = std::move(handler), &stop] {
      const bool served = ServeDevice(path, handler, stop, [this] { Note(false); });
      if (!served) {
        std::fprintf(stderr, "qvr-card-sim: cannot serve %s\n", path.c_str());
        Note(true);
      }
    });
  }
  void Note(bool failure) {
    std::lock_guard lock(mutex_);
    failure ? failed_ = true : ++ready_;
    changed_.notify_all();
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t ready_ = 0;
  bool failed_ = false;
};

DeviceServers servers;

}  // namespace

bool HoldStopRequests() {
  // The signals are taken by sigwait; every thread started from here on
  // inherits the mask.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A reader that has gone away must not end the card without its clean-up.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void AwaitStopRequest() {
  const sigset_t signals = StopSignals();
  int signal = 0;
  sigwait(&signals, &signal);
}

std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(getpid()); }

bool ServeRoute(PublishedMemory& memory, bool pciRoute, const std::atomic<bool>& stop) {
  if (!pciRoute) return true;
  if (!servers.Start(CardDevice{memory.base, static_cast<int>(memory.object), memory.size}, stop)) return false;
  // The memory goes to whoever opens the card's device: the devices are
  // what the memory's group is given.
  for (const std::string& path : {platform::DevicePath(CardDeviceName(0)), platform::DevicePath(BridgeDeviceName)}) {
    const PublishResult shared = ShareDevice(memory, path);
    if (!shared.notice.empty()) std::fprintf(stderr, "qvr-card-sim: %s\n", shared.notice.c_str());
    if (shared.outcome != PublishOutcome::Published) {
      std::fprintf(stderr, "qvr-card-sim: %s\n", shared.message.c_str());
      return false;
    }
  }
  return true;
}

void EndRoute() { servers.Join(); }

}  // namespace qvr::simcard
