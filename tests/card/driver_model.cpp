/*
 * Serves model drivers over the device socket protocol, one thread per device in a temporary
 * folder that QVR_DEVICE_DIR points to while the model lives. Each request is decoded into a
 * RecordedRequest under a mutex, and a reply is built from a copy of the request and the device's
 * DeviceSetup. Map requests create one shared memory object per region index on first use and hand
 * it out again on later maps. RawServer instead answers every message from its first client with
 * fixed bytes, counting each message it receives.
 */
#include "tests/card/driver_model.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "image/firmware_image.h"
#include "platform/device_io.h"
#include "simcard/device_server.h"

namespace qvr::test {

namespace {

// The driver's own request codes and buffer layout, written out here rather
// than taken from the library's headers, so that a wrong value on the
// library's side meets a driver that does not know it.
constexpr std::uint32_t CodeOpen = 0x222000;
// Request codes are taken as they stand. Any code not listed here falls to the default branch of
// Answer.
constexpr std::uint32_t CodeVersion = 0x222004;
constexpr std::uint32_t CodeSearch = 0x222010;
constexpr std::uint32_t CodeMapRegion = 0x22201C;
constexpr std::uint32_t CodeUnmapRegion = 0x222020;
constexpr std::uint32_t CodeUnmapBuffer = 0x222030;
constexpr std::uint32_t CodeWriteBridge = 0x22204C;

constexpr std::size_t AtStatus = 0;       // u16
constexpr std::size_t AtIndex = 4;        // u16
constexpr std::size_t AtValue = 8;        // u32
// AtLocator and AtDescriptor share offset 12; the request code decides which layout those bytes
// hold.
constexpr std::size_t AtLocator = 12;     // 18 bytes
constexpr std::size_t AtDescriptor = 12;  // three u32 words

constexpr std::uint16_t UnknownRequestStatus = 551;

// The copy takes exactly RequestBuffer's size from the caller's buffer.
RequestBuffer Copy(const std::uint8_t* buffer) {
  RequestBuffer copy;
  std::memcpy(copy.data(), buffer, copy.size());
  return copy;
}

// The locator is copied as raw bytes, so its in-memory layout is what travels in the buffer.
BoardLocator LocatorIn(const RequestBuffer& b) {
  BoardLocator locator;
  std::memcpy(&locator, b.data() + AtLocator, sizeof(locator));
  return locator;
}

void PutLocator(RequestBuffer& b, const BoardLocator& locator) {
  std::memcpy(b.data() + AtLocator, &locator, sizeof(locator));
}

}  // namespace

BoardLocator ModelLocator(const std::string& name) {
  // Fixed bus, slot and identifier values over MakeLocator's result give each name the same
  // default open reply every time.
  BoardLocator locator = MakeLocator(name);
  locator.Bus = 3;
  locator.Slot = 7;
  locator.FirstIdentifier = 0x10B5;
  locator.SecondIdentifier = 0x5406;
  return locator;
}

DriverModel::DriverModel() : directory_(folder_.Path().string()) {
  // The previous value is saved so the destructor can restore it, not just remove the variable.
  if (const char* previous = std::getenv("QVR_DEVICE_DIR")) previousDirectory_ = previous;
  setenv("QVR_DEVICE_DIR", directory_.c_str(), 1);
}

DriverModel::~DriverModel() {
  // Each server is stopped and joined before its views are unmapped, so no handler is still using
  // a region while it goes away.
  for (auto& [name, device] : devices_) {
    StopServer(*device);
    for (auto& [index, region] : device->regions) munmap(region.view, region.size);
  }
  if (previousDirectory_) {
    setenv("QVR_DEVICE_DIR", previousDirectory_->c_str(), 1);
  } else {
    unsetenv("QVR_DEVICE_DIR");
  }
}

void DriverModel::Add(const std::string& name, DeviceSetup setup) {
  // The device enters the map before its thread starts, so Stop and Region can find it. The
  // unique_ptr keeps `served` at a fixed address for the thread's reference.
  auto device = std::make_unique<Device>();
  device->setup = std::move(setup);
  Device& served = *device;
  {
    std::lock_guard guard(lock_);
    devices_[name] = std::move(device);
  }
  std::promise<bool> ready;
  auto started = ready.get_future();
  served.server = std::thread([this, name, &served, &ready] {
    bool signalled = false;
    const bool ok = simcard::ServeDevice(
        directory_ + "/" + name,
        [&](std::uint32_t code, std::uint8_t* buffer) {
          simcard::DeviceAnswer answer;
          answer.mapsRegion = code == CodeMapRegion;
          Answer(name, served, code, buffer, answer.regionFd, answer.regionSize);
          return answer;
        },
        served.stop,
        [&] {
          signalled = true;
          ready.set_value(true);
        });
    // If ServeDevice returns without calling the callback, the promise takes its result so Add
    // does not wait forever. `signalled` prevents a second set_value, which would throw.
    if (!signalled) ready.set_value(ok);
  });
  if (!started.get()) throw std::runtime_error("device " + name + " cannot be served");
}

// The joinable check lets both Stop and the destructor call this on the same device.
void DriverModel::StopServer(Device& device) {
  device.stop = true;
  if (device.server.joinable()) device.server.join();
}

void DriverModel::Stop(const std::string& name) {
  Device* device = nullptr;
  {
    std::lock_guard guard(lock_);
    // Only the lookup is locked. Joining while holding lock_ could block forever, since the server
    // thread's Answer takes that lock.
    device = devices_.at(name).get();
  }
  StopServer(*device);
}

std::vector<RecordedRequest> DriverModel::Requests() const {
  std::lock_guard guard(lock_);
  // A copy is returned because server threads keep appending under the same lock.
  return requests_;
}

std::vector<Step> DriverModel::Steps() const {
  std::vector<Step> steps;
  for (const RecordedRequest& request : Requests()) steps.push_back({request.Device, request.Code});
  return steps;
}

void DriverModel::ClearRequests() {
  std::lock_guard guard(lock_);
  requests_.clear();
}

std::uint8_t* DriverModel::Region(const std::string& name, std::uint8_t index) {
  std::lock_guard guard(lock_);
  auto& regions = devices_.at(name)->regions;
  const auto found = regions.find(index);
  return found == regions.end() ? nullptr : found->second.view;
}

void DriverModel::Answer(const std::string& name, Device& device, std::uint32_t code, std::uint8_t* buffer,
                         int& regionFd, std::uint64_t& regionSize) {
  // All fields are decoded from an unlocked copy. The reply then starts as that copy, so anything
  // a case does not write is echoed back.
  RequestBuffer request = Copy(buffer);
  RecordedRequest record;
  record.Device = name;
  record.Code = code;
  record.Buffer = request;
  record.Index = LoadU16(request, AtIndex);
  record.Value = LoadU32(request, AtValue);
  record.Address = platform::ReadRequestAddress(buffer);
  record.RegionSize = platform::ReadRegionSize(buffer);
  record.Locator = LocatorIn(request);
  for (std::size_t i = 0; i < 3; ++i) record.Descriptor[i] = LoadU32(request, AtDescriptor + 4 * i);
  record.Known = true;

  // The lock covers the setup, the regions and requests_ for the rest of the call.
  std::lock_guard guard(lock_);
  const DeviceSetup& setup = device.setup;
  RequestBuffer reply = request;
  switch (code) {
    case CodeOpen:
      PutLocator(reply, setup.OpenLocator.value_or(ModelLocator(name)));
      break;
    case CodeVersion:
      StoreU32(reply, AtValue, setup.Version);
      break;
    case CodeSearch:
      StoreU32(reply, AtValue, static_cast<std::uint32_t>(setup.Matches.size()));
      // Value indexes Matches. With two matches and Value 2 only the count, 2, is written, and the
      // locator bytes echo the request.
      if (record.Value < setup.Matches.size()) PutLocator(reply, setup.Matches[record.Value]);
      break;
    case CodeMapRegion: {
      StoreU16(reply, AtStatus, setup.MapStatus);
      if (!setup.MapsRegions) break;
      // operator[] creates the entry on the first map of an index. Later maps of that index get
      // the same descriptor and memory.
      MappedRegion& region = device.regions[static_cast<std::uint8_t>(record.Index)];
      if (!region.fd.IsOpen()) {
        region.fd.Reset(memfd_create("qvr-model-region", MFD_CLOEXEC));
        region.size = setup.RegionSize;
        if (!region.fd.IsOpen() || ftruncate(region.fd.Get(), static_cast<off_t>(region.size)) != 0) {
          throw std::runtime_error("no region memory");
        }
        region.view = static_cast<std::uint8_t*>(
            mmap(nullptr, region.size, PROT_READ | PROT_WRITE, MAP_SHARED, region.fd.Get(), 0));
        if (region.view == MAP_FAILED) throw std::runtime_error("region not viewable");
        // The header needs 24 bytes: the magic word at 0 and AreaBOffset at 20.
        if (record.Index == 2 && region.size >= 24) {
          PokeWord(region.view, 0, setup.Magic ? ImageMagic : 0);
          PokeWord(region.view, 20, setup.AreaBOffset);
        }
      }
      // The descriptor stays owned by the region, and the serving side sends it with the reply.
      regionFd = region.fd.Get();
      regionSize = region.size;
      break;
    }
    case CodeUnmapRegion:
    case CodeWriteBridge:
    case CodeUnmapBuffer:
      StoreU16(reply, AtStatus, setup.ReplyStatus);
      break;
    default:
      record.Known = false;
      StoreU16(reply, AtStatus, UnknownRequestStatus);
      break;
  }
  requests_.push_back(record);
  // The reply overwrites the caller's buffer only after the request has been recorded.
  std::memcpy(buffer, reply.data(), reply.size());
}

RawServer::RawServer(const std::string& path, std::vector<std::uint8_t> reply) : reply_(std::move(reply)) {
  listener_.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most sun_path's size minus one leaves the zero from `address{}` as terminator,
  // silently shortening longer paths.
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_.Get(), 4) != 0) {
    throw std::runtime_error("raw server cannot listen at " + path);
  }
  // The thread starts only after bind and listen succeeded, so a throw above leaves no thread to
  // join.
  thread_ = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
}

void RawServer::Run() {
  platform::UniqueFd client;
  while (!stop_) {
    // Only one client is served. Until one is accepted the listener is watched, and afterwards
    // only the client.
    pollfd watched{client.IsOpen() ? client.Get() : listener_.Get(), POLLIN, 0};
    // The 20 ms timeout lets the loop notice stop_ even when nothing arrives.
    if (poll(&watched, 1, 20) <= 0) continue;
    if (!client.IsOpen()) {
      client.Reset(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      continue;
    }
    std::uint8_t request[64];
    // A return of zero or less, meaning the client closed or an error occurred, ends serving.
    // Longer packets are cut to 64 bytes.
    if (recv(client.Get(), request, sizeof(request), 0) <= 0) break;
    ++requests_;
    // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE in the test process.
    send(client.Get(), reply_.data(), reply_.size(), MSG_NOSIGNAL);
  }
}

}  // namespace qvr::test
