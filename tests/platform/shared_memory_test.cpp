// Named shared memory against real objects: POSIX shared memory on Linux,
// named file mappings on Windows.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>

#include "platform/shared_memory.h"
#include "tests/support/shared_memory_object.h"

namespace qvr::platform {
namespace {

TEST(SharedMemory, ObjectNameIsTheSystemsForm) {
#ifdef _WIN32
  EXPECT_EQ(SharedMemoryObjectName("QVRZORVA mapped file"), "QVRZORVA mapped file");
#else
  EXPECT_EQ(SharedMemoryObjectName("QVRZORVA mapped file"), "/QVRZORVA mapped file");
#endif
}

TEST(SharedMemory, MissingObjectDoesNotOpen) {
  EXPECT_EQ(OpenNamedMapping(test::UniqueName("qvr missing")), NoSharedMemory);
}

struct ViewCase {
  std::size_t objectSize;
  bool maps;
};

class SharedMemoryView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(SharedMemoryView, MapsTheWholeObject) {
  test::ScopedSharedMemory object(GetParam().objectSize);
  const SharedMemoryHandle handle = OpenNamedMapping(object.Name());
  ASSERT_NE(handle, NoSharedMemory);
#ifdef _WIN32
  DWORD handleFlags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(handle), &handleFlags));
  EXPECT_EQ(handleFlags & HANDLE_FLAG_INHERIT, 0u);
#else
  EXPECT_NE(fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, 0);
#endif

  std::size_t size = 123;
  auto* view = static_cast<std::uint8_t*>(MapWholeView(handle, size));
  if (!GetParam().maps) {
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(size, 0u);
  } else {
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(size, test::ViewSizeOf(GetParam().objectSize));
    // The view is the object itself: both ways, last byte included.
    view[size - 1] = 0x5A;
    EXPECT_EQ(object.View()[size - 1], 0x5A);
    object.View()[0] = 0xA5;
    EXPECT_EQ(view[0], 0xA5);
    UnmapView(view, size);
  }
  CloseMapping(handle);
}

// Windows makes no object of size 0.
const ViewCase ViewCases[] = {
#ifndef _WIN32
    {0, false},
#endif
    {1, true},
    {4096, true},
    {65536 + 12, true}};

INSTANTIATE_TEST_SUITE_P(Sizes, SharedMemoryView, ::testing::ValuesIn(ViewCases));

TEST(SharedMemory, InvalidHandleHasNoView) {
  std::size_t size = 9;
  EXPECT_EQ(MapWholeView(NoSharedMemory, size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(SharedMemory, RemovedObjectNoLongerOpens) {
  std::string name;
  {
    test::ScopedSharedMemory object(64);
    name = object.Name();
    const SharedMemoryHandle handle = OpenNamedMapping(name);
    EXPECT_NE(handle, NoSharedMemory);
    CloseMapping(handle);
  }
  EXPECT_EQ(OpenNamedMapping(name), NoSharedMemory);
}

// Why an object does not open is said only of one that is there.
TEST(SharedMemory, NoRefusalOfAnObjectThatIsMissingOrOpens) {
  EXPECT_FALSE(MappingRefusal(test::UniqueName("qvr missing")));
  test::ScopedSharedMemory object(64);
  EXPECT_FALSE(MappingRefusal(object.Name()));
}

#ifndef _WIN32
struct RefusedMode {
  const char* name;
  mode_t mode;
  bool namesGroup;  // the group may open it: the refusal names it
};

class RefusedMapping : public ::testing::TestWithParam<RefusedMode> {};

// An object that its permissions keep from this user: the system's reason,
// and the group whose members may open it, when there is one.
TEST_P(RefusedMapping, SaysWhyAndWhoMayOpenIt) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  test::ScopedSharedMemory object(64);
  const std::string path = "/dev/shm" + SharedMemoryObjectName(object.Name());
  ASSERT_EQ(chmod(path.c_str(), GetParam().mode), 0) << path;
  EXPECT_EQ(OpenNamedMapping(object.Name()), NoSharedMemory);
  const auto refusal = MappingRefusal(object.Name());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason, std::strerror(EACCES));
  // The group by its name, or by its number when it has none.
  const group* own = getgrgid(getegid());
  const std::string named = own != nullptr ? own->gr_name : std::to_string(getegid());
  EXPECT_EQ(refusal->group, GetParam().namesGroup ? named : std::string());
}

// The owner's bits apply to the owner, whatever the group's say.
INSTANTIATE_TEST_SUITE_P(Modes, RefusedMapping,
                         ::testing::Values(RefusedMode{"NoneMayOpen", 0, false},
                                           RefusedMode{"GroupMayOpen", 0060, true},
                                           RefusedMode{"GroupMayOnlyRead", 0040, false}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace qvr::platform
