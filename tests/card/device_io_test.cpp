// Device I/O: device paths, character devices, and user-space drivers served
// over the socket protocol (by ServeDevice, or by a raw server that misbehaves).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "card/request_buffer.h"
#include "platform/byte_order.h"
#include "platform/device_io.h"
#include "platform/device_socket.h"
#include "simcard/device_server.h"
#include "tests/card/driver_model.h"
#include "tests/support/temp_dir.h"

namespace qvr::platform {
namespace {

using qvr::RequestBufferSize;
using qvr::RequestMapRegion;
using qvr::RequestUnmapRegion;
using qvr::RequestVersion;
using qvr::RequestWriteBridge;
using simcard::DeviceAnswer;
using simcard::DeviceHandler;
using simcard::ServeDevice;
using Buffer = std::array<std::uint8_t, RequestBufferSize>;

// Byte i holds start + i, wrapping at 256, so Pattern(7) begins 7, 8, 9. Tests compare against a
// fresh Pattern to show that DeviceControl left the caller's buffer untouched.
Buffer Pattern(std::uint8_t start) {
  Buffer buffer;
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(start + i);
  return buffer;
}

// The status is the first two buffer bytes read as little-endian, so the bytes 0x00, 0x02 give
// 0x200.
std::uint16_t StatusOf(const Buffer& buffer) { return platform::ReadLittleEndian16(buffer.data()); }

// msync fails with ENOMEM when any page in the range is unmapped, so it can probe whether a view
// still exists without touching memory that would fault. The address must be page-aligned, as an
// mmap result is.
bool Mapped(std::uint64_t address, std::size_t size) {
  return msync(reinterpret_cast<void*>(address), size, MS_ASYNC) == 0;
}

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two counts means anything.
int OpenDescriptors() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  return count;
}

// Failures are recorded with EXPECT rather than aborting the test, so the returned descriptor can
// be -1.
int MakeMemory(std::uint64_t size) {
  const int fd = memfd_create("qvr-test-region", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  return fd;
}

// A temporary device folder named by QVR_DEVICE_DIR, and servers in it.
class DeviceFolder : public ::testing::Test {
 protected:
  // With the variable overwritten, DevicePath and OpenDevice resolve names inside this test's
  // temporary folder.
  void SetUp() override { setenv("QVR_DEVICE_DIR", directory_.c_str(), 1); }
  // Each server is stopped and joined before the variable is removed and before folder_ is
  // destroyed, so no server thread outlives its socket's folder.
  void TearDown() override {
    for (auto& server : servers_) {
      server.stop->store(true);
      server.thread.join();
    }
    unsetenv("QVR_DEVICE_DIR");
  }

  std::string PathOf(const std::string& name) const { return directory_ + "/" + name; }

  // Serves `name` with `handler` until the test ends.
  void Serve(const std::string& name, DeviceHandler handler) {
    // The flag lives on the heap because Server entries move when servers_ grows. The thread keeps
    // a raw pointer to it, and that pointer stays valid across the move.
    auto stop = std::make_unique<std::atomic<bool>>(false);
    std::promise<void> ready;
    auto started = ready.get_future();
    std::atomic<bool>* flag = stop.get();
    // `ready` is captured by reference. That works only because Serve waits on `started` before
    // returning. ServeDevice's fourth argument fulfils the promise.
    std::thread thread([path = PathOf(name), handler = std::move(handler), flag, &ready] {
      ServeDevice(path, handler, *flag, [&] { ready.set_value(); });
    });
    // Blocking here means the test's first OpenDevice finds a listening socket.
    started.wait();
    servers_.push_back({std::move(stop), std::move(thread)});
  }

  // folder_ is declared before directory_, so it is constructed first and its path exists when
  // directory_ is initialised.
  test::TempDir folder_{"qvr-dev"};
  std::string directory_ = folder_.Path().string();
  struct Server {
    std::unique_ptr<std::atomic<bool>> stop;
    std::thread thread;
  };
  std::vector<Server> servers_;
};

// ---- device names and paths ----

struct DirectoryCase {
  // nullptr means the variable is removed; an empty string means it is set but empty.
  const char* environment;  // nullptr: unset
  const char* expected;
};

class DeviceDirectoryChoice : public ::testing::TestWithParam<DirectoryCase> {};

// The variable is removed at the end so later tests do not inherit it.
TEST_P(DeviceDirectoryChoice, FollowsTheEnvironment) {
  if (GetParam().environment == nullptr) {
    unsetenv("QVR_DEVICE_DIR");
  } else {
    setenv("QVR_DEVICE_DIR", GetParam().environment, 1);
  }
  EXPECT_EQ(DeviceDirectory(), GetParam().expected);
  EXPECT_EQ(DevicePath("QVZORVA-0"), std::string(GetParam().expected) + "/QVZORVA-0");
  unsetenv("QVR_DEVICE_DIR");
}

// Unset and empty both fall back to /dev, and a path containing a space is used verbatim.
INSTANTIATE_TEST_SUITE_P(Environments, DeviceDirectoryChoice,
                         ::testing::Values(DirectoryCase{nullptr, "/dev"}, DirectoryCase{"", "/dev"},
                                           DirectoryCase{"/tmp/qvr devices", "/tmp/qvr devices"}));

class DevicePathRefusal : public ::testing::TestWithParam<std::string> {};

TEST_P(DevicePathRefusal, NamesThatLeaveTheFolder) {
  // A refused name gives an empty path, and opening it gives InvalidDevice.
  EXPECT_EQ(DevicePath(GetParam()), "");
  EXPECT_EQ(OpenDevice(GetParam()), InvalidDevice);
}

// The last name is built with an explicit length of 5 so that the embedded NUL stays in the
// string. A C string would end at it.
INSTANTIATE_TEST_SUITE_P(Names, DevicePathRefusal,
                         ::testing::Values("", ".", "..", "../null", "a/b", "/null", std::string("nu\0ll", 5)));

// ---- what may be opened ----

TEST_F(DeviceFolder, OnlyDevicesAndDriverSocketsOpen) {
  // Neither a regular file, a directory nor a FIFO may be opened as a device; "missing" is never
  // created.
  std::ofstream(PathOf("plain-file")) << "not a device";
  mkdir(PathOf("folder").c_str(), 0700);
  mkfifo(PathOf("fifo").c_str(), 0600);
  for (const char* name : {"missing", "plain-file", "folder", "fifo"}) {
    EXPECT_EQ(OpenDevice(name), InvalidDevice) << name;
  }
  // A socket nobody serves any more.
  const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  // Binding creates the socket file, and closing the socket leaves that file on disk with no
  // listener, so a later connect is refused.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, PathOf("stale").c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(stale);
  EXPECT_EQ(OpenDevice("stale"), InvalidDevice);
}

// Why a device does not open is said only of a device that is there: here a
// socket that nobody serves any more. What is missing or no device is not
// the card's memory refused, and a device that opens is not refused.
TEST_F(DeviceFolder, RefusalOnlyOfADeviceThatIsThere) {
  std::ofstream(PathOf("plain-file")) << "not a device";
  mkfifo(PathOf("fifo").c_str(), 0600);
  // A missing or non-device name has no refusal to report.
  for (const char* name : {"missing", "plain-file", "fifo"}) EXPECT_FALSE(DeviceRefusal(name)) << name;
  const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, PathOf("stale").c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(stale);
  const auto refusal = DeviceRefusal("stale");
  ASSERT_TRUE(refusal);
  // The reason is the strerror text of ECONNREFUSED, the error a connect to an unserved socket
  // file gives.
  EXPECT_EQ(refusal->reason, std::strerror(ECONNREFUSED));
  EXPECT_EQ(refusal->group, "") << "no permission was missing";

  // The variable is switched to /dev so a real character device can be checked, then removed
  // again.
  setenv("QVR_DEVICE_DIR", "/dev", 1);
  EXPECT_FALSE(DeviceRefusal("null")) << "a character device that opens";
  unsetenv("QVR_DEVICE_DIR");
}

TEST(CharacterDevice, IoctlThatTheDeviceRefusesIsNotAnswered) {
  setenv("QVR_DEVICE_DIR", "/dev", 1);
  const DeviceHandle device = OpenDevice("null");
  unsetenv("QVR_DEVICE_DIR");
  ASSERT_NE(device, InvalidDevice);
  // The descriptor must be opened close-on-exec.
  EXPECT_NE(fcntl(static_cast<int>(device), F_GETFD) & FD_CLOEXEC, 0);
  Buffer buffer = Pattern(1);
  OverlappedRecord overlapped;
  // /dev/null rejects the ioctl. The call fails, the buffer keeps its pattern and the record is
  // not left incomplete.
  EXPECT_FALSE(DeviceControl(device, RequestVersion, buffer.data(), overlapped));
  EXPECT_EQ(buffer, Pattern(1));
  EXPECT_FALSE(RequestStillIncomplete(overlapped));
  CloseDevice(device);
}

TEST(DeviceHandles, UnknownHandleIsNotAsked) {
  Buffer buffer = Pattern(1);
  OverlappedRecord overlapped;
  // OpenDevice never returned 12345, so the call fails without writing the buffer.
  EXPECT_FALSE(DeviceControl(12345, RequestVersion, buffer.data(), overlapped));
  EXPECT_EQ(buffer, Pattern(1));
}

// ---- the socket protocol ----

TEST_F(DeviceFolder, RequestReachesTheDriverAndTheReplyComesBack) {
  // The record is declared before Serve so the handler can read it, by reference, while the
  // request is outstanding.
  OverlappedRecord overlapped;
  std::vector<std::pair<std::uint32_t, Buffer>> seen;
  bool incompleteWhileServed = false;
  Serve("QVZORVA-0", [&](std::uint32_t code, std::uint8_t* buffer) {
    Buffer copy;
    std::memcpy(copy.data(), buffer, copy.size());
    seen.emplace_back(code, copy);
    incompleteWhileServed = RequestStillIncomplete(overlapped);
    for (std::size_t i = 0; i < RequestBufferSize; ++i) buffer[i] = static_cast<std::uint8_t>(0xF0 - i);
    return DeviceAnswer{};
  });

  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  Buffer buffer = Pattern(7);
  ASSERT_TRUE(DeviceControl(device, RequestWriteBridge, buffer.data(), overlapped));
  CloseDevice(device);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, RequestWriteBridge);
  EXPECT_EQ(seen[0].second, Pattern(7));
  for (std::size_t i = 0; i < RequestBufferSize; ++i) EXPECT_EQ(buffer[i], static_cast<std::uint8_t>(0xF0 - i));
  EXPECT_TRUE(incompleteWhileServed);
  EXPECT_FALSE(RequestStillIncomplete(overlapped));
}

TEST_F(DeviceFolder, EveryOpenIsItsOwnConnection) {
  Serve("QVZORVA-0", [](std::uint32_t, std::uint8_t* buffer) {
    // Each request adds one to byte 8. Two calls on `first` take a from 10 to 12, and one call on
    // `second` takes b from 20 to 21, so each handle has its own connection and each reply reaches
    // its own caller.
    buffer[8] = static_cast<std::uint8_t>(buffer[8] + 1);
    return DeviceAnswer{};
  });
  const DeviceHandle first = OpenDevice("QVZORVA-0");
  const DeviceHandle second = OpenDevice("QVZORVA-0");
  ASSERT_NE(first, InvalidDevice);
  ASSERT_NE(second, InvalidDevice);
  OverlappedRecord overlapped;
  Buffer a{}, b{};
  a[8] = 10;
  b[8] = 20;
  ASSERT_TRUE(DeviceControl(first, RequestVersion, a.data(), overlapped));
  ASSERT_TRUE(DeviceControl(second, RequestVersion, b.data(), overlapped));
  ASSERT_TRUE(DeviceControl(first, RequestVersion, a.data(), overlapped));
  EXPECT_EQ(a[8], 12);
  EXPECT_EQ(b[8], 21);
  CloseDevice(first);
  CloseDevice(second);
}

TEST_F(DeviceFolder, MappedRegionIsSharedAndUnmappedBeforeTheUnmapRequest) {
  const int memory = MakeMemory(8192);
  // The server keeps its own shared view of the same memory object so the test can check that
  // writes cross between the two views.
  auto* serverView = static_cast<std::uint8_t*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));
  std::uint64_t unmapAddress = 0;
  bool mappedWhenUnmapArrived = true;
  Serve("QVZORVA-0", [&](std::uint32_t code, std::uint8_t* buffer) {
    DeviceAnswer answer;
    if (code == RequestMapRegion) {
      answer.mapsRegion = true;
      std::memset(buffer + 8, 0xEE, 12);  // the client's own address and length replace these
      buffer[0] = 0x00;
      buffer[1] = 0x02;
      answer.regionFd = memory;
      answer.regionSize = 8192;
    } else if (code == RequestUnmapRegion) {
      unmapAddress = ReadRequestAddress(buffer);
      // This records whether the client's view still existed when the unmap request reached the
      // driver.
      mappedWhenUnmapArrived = Mapped(unmapAddress, 8192);
    }
    return answer;
  });

  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  OverlappedRecord overlapped;
  Buffer buffer{};
  ASSERT_TRUE(DeviceControl(device, RequestMapRegion, buffer.data(), overlapped));
  const std::uint64_t address = ReadRequestAddress(buffer.data());
  ASSERT_NE(address, 0u);
  EXPECT_EQ(ReadRegionSize(buffer.data()), 8192u);
  EXPECT_EQ(StatusOf(buffer), 0x200);

  auto* clientView = reinterpret_cast<std::uint8_t*>(address);
  // Writes through each view appear in the other, so both map the same memory object with
  // MAP_SHARED.
  clientView[8191] = 0x3C;
  EXPECT_EQ(serverView[8191], 0x3C);
  serverView[0] = 0xC3;
  EXPECT_EQ(clientView[0], 0xC3);

  Buffer unmap{};
  WriteRequestAddress(unmap.data(), address);
  // The region is forgotten before the unmap request is sent. By the time the driver handles that
  // request, the address is no longer mapped.
  ForgetDeviceRegion(device, address);
  ASSERT_TRUE(DeviceControl(device, RequestUnmapRegion, unmap.data(), overlapped));
  EXPECT_EQ(unmapAddress, address);
  EXPECT_FALSE(mappedWhenUnmapArrived);
  CloseDevice(device);
  munmap(serverView, 8192);
  close(memory);
}

TEST_F(DeviceFolder, ClosingTheDeviceReleasesItsViews) {
  const int memory = MakeMemory(4096);
  Serve("QVZORVA-0", [&](std::uint32_t, std::uint8_t*) { return DeviceAnswer{memory, 4096, true}; });
  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  OverlappedRecord overlapped;
  Buffer buffer{};
  ASSERT_TRUE(DeviceControl(device, RequestMapRegion, buffer.data(), overlapped));
  const std::uint64_t address = ReadRequestAddress(buffer.data());
  // The view exists while the handle is open, and CloseDevice removes it.
  ASSERT_TRUE(Mapped(address, 4096));
  CloseDevice(device);
  EXPECT_FALSE(Mapped(address, 4096));
  close(memory);
}

TEST_F(DeviceFolder, DescriptorWithAnotherRequestIsNotKept) {
  const int memory = MakeMemory(4096);
  Serve("QVZORVA-0", [&](std::uint32_t code, std::uint8_t*) {
    return code == RequestWriteBridge ? DeviceAnswer{memory, 4096} : DeviceAnswer{};
  });
  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  OverlappedRecord overlapped;
  Buffer buffer = Pattern(3);
  // The server runs in this process, so its accepted connection adds a descriptor. This first
  // request makes that happen before the count is taken.
  ASSERT_TRUE(DeviceControl(device, RequestVersion, buffer.data(), overlapped));  // the server has accepted
  const int before = OpenDescriptors();
  ASSERT_TRUE(DeviceControl(device, RequestWriteBridge, buffer.data(), overlapped));
  // The descriptor that came with a non-map reply must be closed on arrival, so the count is
  // unchanged.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(buffer, Pattern(3));  // not a map request: the buffer is the driver's as it was
  CloseDevice(device);
  close(memory);
}

// Map replies that do not bring a usable region: no address, no length.
struct MapReplyCase {
  const char* name;
  // The kind of descriptor the server sends with the map reply.
  enum { NoDescriptor, Memory, Pipe } descriptor;
  // The size the memory object is truncated to; the claimed size may differ from it.
  std::uint64_t objectSize;
  std::uint64_t claimedSize;
  std::uint16_t expectedStatus;
};

class DeviceFolderMapReply : public DeviceFolder, public ::testing::WithParamInterface<MapReplyCase> {};

TEST_P(DeviceFolderMapReply, GivesAddressZero) {
  const MapReplyCase& c = GetParam();
  // For NoDescriptor, descriptor stays -1 and fds stays unused.
  int fds[2] = {-1, -1};
  int descriptor = -1;
  if (c.descriptor == MapReplyCase::Memory) descriptor = MakeMemory(c.objectSize);
  if (c.descriptor == MapReplyCase::Pipe) {
    ASSERT_EQ(pipe(fds), 0);
    descriptor = fds[0];
  }
  Serve("QVZORVA-0", [&](std::uint32_t, std::uint8_t* buffer) {
    // The reply is filled with 0xAB and carries status 0x263. The NoDescriptor case expects that
    // status to be kept, and every other case expects MapFailedStatus instead.
    std::memset(buffer, 0xAB, RequestBufferSize);
    buffer[0] = 0x63;
    buffer[1] = 0x02;
    return DeviceAnswer{descriptor, c.claimedSize, true};
  });
  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  OverlappedRecord overlapped;
  Buffer buffer{};
  ASSERT_TRUE(DeviceControl(device, RequestMapRegion, buffer.data(), overlapped));
  EXPECT_EQ(ReadRequestAddress(buffer.data()), 0u);
  EXPECT_EQ(ReadRegionSize(buffer.data()), 0u);
  EXPECT_EQ(StatusOf(buffer), c.expectedStatus);
  // Only the status, address and length are rewritten, and byte 4 keeps the driver's 0xAB.
  EXPECT_EQ(buffer[4], 0xAB);  // the rest of the reply is the driver's
  CloseDevice(device);
  if (descriptor >= 0) close(descriptor);
  if (fds[1] >= 0) close(fds[1]);
}

// The over-4-GiB case uses 2^32 + 4096 = 4294971392 bytes for both the object and the claim. The
// pipe case sends the read end of a pipe, which is no memory object.
INSTANTIATE_TEST_SUITE_P(
    Replies, DeviceFolderMapReply,
    ::testing::Values(MapReplyCase{"NoDescriptor", MapReplyCase::NoDescriptor, 0, 4096, 0x263},
                      MapReplyCase{"ZeroLength", MapReplyCase::Memory, 4096, 0, MapFailedStatus},
                      MapReplyCase{"LongerThanTheObject", MapReplyCase::Memory, 4096, 8192, MapFailedStatus},
                      MapReplyCase{"OverFourGiB", MapReplyCase::Memory, (1ull << 32) + 4096, (1ull << 32) + 4096,
                                   MapFailedStatus},
                      MapReplyCase{"NotAMemoryObject", MapReplyCase::Pipe, 0, 4096, MapFailedStatus}),
    [](const auto& info) { return std::string(info.param.name); });

class DeviceFolderBadReply : public DeviceFolder, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DeviceFolderBadReply, EndsTheConversation) {
  // The server replies to every request with GetParam() bytes of 0x11.
  test::RawServer server(PathOf("QVZORVA-0"), std::vector<std::uint8_t>(GetParam(), 0x11));
  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  OverlappedRecord overlapped;
  Buffer buffer = Pattern(5);
  EXPECT_FALSE(DeviceControl(device, RequestVersion, buffer.data(), overlapped));
  EXPECT_EQ(buffer, Pattern(5));
  // After a bad reply the connection is finished. The second call fails and the server still
  // counts only one request.
  EXPECT_FALSE(DeviceControl(device, RequestVersion, buffer.data(), overlapped));
  EXPECT_EQ(server.Requests(), 1);
  CloseDevice(device);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DeviceFolderBadReply,
                         ::testing::Values(1, RequestBufferSize, sizeof(DeviceReplyMessage) - 1,
                                           sizeof(DeviceReplyMessage) + 1, 64));

TEST_F(DeviceFolder, DriverThatWentAwayIsNotAnswered) {
  auto stop = std::make_unique<std::atomic<bool>>(false);
  std::promise<void> ready;
  // The server is run directly, not through Serve, so the test can stop and join it before asking
  // the device.
  std::thread server([&] {
    ServeDevice(
        PathOf("QVZORVA-0"), [](std::uint32_t, std::uint8_t*) { return DeviceAnswer{}; }, *stop,
        [&] { ready.set_value(); });
  });
  ready.get_future().wait();
  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  *stop = true;
  server.join();

  OverlappedRecord overlapped;
  Buffer buffer = Pattern(9);
  EXPECT_FALSE(DeviceControl(device, RequestVersion, buffer.data(), overlapped));
  EXPECT_EQ(buffer, Pattern(9));
  CloseDevice(device);
  struct stat info {};
  // stat fails because the socket file was removed when serving ended.
  EXPECT_NE(stat(PathOf("QVZORVA-0").c_str(), &info), 0);  // the socket went with the server
}

// ---- serving ----

TEST_F(DeviceFolder, ServingReplacesOnlyAStaleSocket) {
  const std::string path = PathOf("QVZORVA-0");
  const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(stale);

  Serve("QVZORVA-0", [](std::uint32_t, std::uint8_t* buffer) {
    buffer[8] = 0x42;
    return DeviceAnswer{};
  });
  // A second server for the same path finds the first one live.
  std::atomic<bool> stop{false};
  EXPECT_FALSE(ServeDevice(
      path, [](std::uint32_t, std::uint8_t*) { return DeviceAnswer{}; }, stop));

  const DeviceHandle device = OpenDevice("QVZORVA-0");
  ASSERT_NE(device, InvalidDevice);
  OverlappedRecord overlapped;
  Buffer buffer{};
  ASSERT_TRUE(DeviceControl(device, RequestVersion, buffer.data(), overlapped));
  EXPECT_EQ(buffer[8], 0x42);
  CloseDevice(device);
}

TEST_F(DeviceFolder, ServingRefusesWhatIsNotASocket) {
  const std::string path = PathOf("QVZORVA-0");
  std::ofstream(path) << "keep me";
  std::atomic<bool> stop{false};
  EXPECT_FALSE(ServeDevice(
      path, [](std::uint32_t, std::uint8_t*) { return DeviceAnswer{}; }, stop));
  std::ifstream kept(path);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
  // The directory plus 120 characters exceeds the 108 bytes sun_path holds on Linux, so the path
  // cannot be bound.
  EXPECT_FALSE(ServeDevice(
      directory_ + "/" + std::string(120, 'x'), [](std::uint32_t, std::uint8_t*) { return DeviceAnswer{}; }, stop));
}

}  // namespace
}  // namespace qvr::platform
