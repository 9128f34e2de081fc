// Device I/O on Windows, in process: device paths, what happens where no
// card driver answers, and the overlapped record's "still incomplete"
// question. The card's kernel driver has no stand-in under Wine, so a
// driver's answers are the Linux tests' (device_io_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/device_io.h"

namespace qvr::platform {
namespace {

struct PathCase {
  const char* name;
  const char* path;  // "" when the name is refused
};

class DevicePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePaths, AreDeviceNamesInTheDeviceNamespace) { EXPECT_EQ(DevicePath(GetParam().name), GetParam().path); }

INSTANTIATE_TEST_SUITE_P(Windows, DevicePaths,
                         ::testing::Values(PathCase{"QVZORVA-0", "\\\\.\\QVZORVA-0"},
                                           PathCase{"Pci9054-0", "\\\\.\\Pci9054-0"}, PathCase{"", ""},
                                           PathCase{".", ""}, PathCase{"..", ""}, PathCase{"a\\b", ""},
                                           PathCase{"a/b", ""}, PathCase{"C:x", ""}));

TEST(DeviceWithoutDriver, DoesNotOpenAndTakesNoRequest) {
  EXPECT_EQ(OpenDevice("QVZORVA-0"), InvalidDevice);
  std::array<std::uint8_t, 36> buffer;
  buffer.fill(0xA5);
  OverlappedRecord overlapped;
  EXPECT_FALSE(DeviceControl(InvalidDevice, 0x222000, buffer.data(), overlapped));
  for (std::uint8_t byte : buffer) ASSERT_EQ(byte, 0xA5) << "the buffer is left as it was";
}

// A device that exists but is no card driver refuses the card's requests.
TEST(DeviceWithoutDriver, ThatIsNoCardRefusesItsRequests) {
  const DeviceHandle device = OpenDevice("NUL");
  ASSERT_NE(device, InvalidDevice);
  std::array<std::uint8_t, 36> buffer{};
  OverlappedRecord overlapped;
  overlapped.event = CreateManualResetEvent();
  ASSERT_NE(overlapped.event, NoEvent);
  EXPECT_FALSE(DeviceControl(device, 0x222000, buffer.data(), overlapped));
  CloseEvent(overlapped.event);
  CloseDevice(device);
}

// The question is asked of the record alone, without waiting: a request the
// system still holds as pending is incomplete; one it has finished is not.
TEST(OverlappedRecordQuestion, TellsAPendingRequestFromAFinishedOne) {
  constexpr std::uintptr_t Pending = 0x103;  // STATUS_PENDING
  OverlappedRecord overlapped;
  overlapped.event = CreateManualResetEvent();
  ASSERT_NE(overlapped.event, NoEvent);
  overlapped.internal = Pending;
  EXPECT_TRUE(RequestStillIncomplete(overlapped));
  overlapped.internal = 0;
  EXPECT_FALSE(RequestStillIncomplete(overlapped));
  CloseEvent(overlapped.event);
}

}  // namespace
}  // namespace qvr::platform
