// Where the run history lives on Windows: the machine's ProgramData, and a
// folder made there with an access list that lets every user of the machine
// add to the files in it, read back through the system's own calls; the
// user's own LOCALAPPDATA beside it.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/state_dir.h"
#include "tests/support/temp_dir.h"

namespace qvr::platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD ModifyRight = 0x1301BF;
constexpr BYTE FolderAndFiles = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The environment variable `name` set to `value` for the test's length.
class VariableSet {
 public:
  VariableSet(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    _putenv_s(name, value.c_str());
  }
  ~VariableSet() { _putenv_s(name_, old_ ? old_->c_str() : ""); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Grant {
  std::string sid;  // "S-1-5-32-545"
  DWORD mask = 0;
  BYTE flags = 0;
  bool inherited = false;
};

struct FolderAccess {
  bool read = false;
  bool isProtected = false;
  std::vector<Grant> grants;
};

FolderAccess AccessOf(const fs::path& folder) {
  FolderAccess access;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(folder.string().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return access;
  access.read = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  access.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    char* sid = nullptr;
    if (!ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sid)) continue;
    access.grants.push_back({sid, allowed->Mask, static_cast<BYTE>(allowed->Header.AceFlags & ~INHERITED_ACE),
                             (allowed->Header.AceFlags & INHERITED_ACE) != 0});
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return access;
}

// Wine keeps no access list of a file or folder: it answers every question
// with a default one.
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

bool Grants(const FolderAccess& access, const std::string& sid, DWORD mask) {
  for (const auto& grant : access.grants)
    if (grant.sid == sid && grant.mask == mask && grant.flags == FolderAndFiles && !grant.inherited) return true;
  return false;
}

// Only an absolute path counts, for the machine's folder and the user's.
TEST(StateFolder, MachinesIsProgramDataAndUsersIsLocalAppData) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {{"C:\\ProgramData", "C:\\ProgramData"}, {"\\\\server\\data", "\\\\server\\data"}, {"ProgramData", ""}};
  for (const auto& c : cases) {
    VariableSet machine("ProgramData", c.value);
    VariableSet user("LOCALAPPDATA", c.value);
    EXPECT_EQ(MachineStateFolder(), c.expected) << c.value;
    const StateFolder folder = ProgramStateFolder();
    EXPECT_EQ(folder.path, c.expected) << c.value;
    EXPECT_FALSE(folder.wholeMachine);
  }
}

// A folder made as the machine's: the machine's users may
// read, write and replace its files; the system and the administrators
// hold it; nothing comes from the state folder above it.
TEST(StateFolder, MachineUsersMayAddToTheFolderMadeThere) {
  test::TempDir state("qvr-state");
  const fs::path folder = state.Path() / "qvr";
  ASSERT_FALSE(MakeStateFolder(folder.string(), true)) << folder;
  ASSERT_TRUE(fs::is_directory(folder));
  // Made once: a second call finds it.
  EXPECT_FALSE(MakeStateFolder(folder.string(), true));
  if (UnderWine()) GTEST_SKIP() << "Wine keeps no access lists, so the folder's cannot be read back";
  const FolderAccess access = AccessOf(folder);
  ASSERT_TRUE(access.read);
  EXPECT_TRUE(access.isProtected);
  EXPECT_TRUE(Grants(access, "S-1-5-32-545", ModifyRight)) << "no modify right for BUILTIN\\Users";
  EXPECT_TRUE(Grants(access, "S-1-5-18", FILE_ALL_ACCESS)) << "no full control for SYSTEM";
  EXPECT_TRUE(Grants(access, "S-1-5-32-544", FILE_ALL_ACCESS)) << "no full control for the administrators";
}

// Any other (the user's, or a history file's named by QVR_HISTORY_FILE) is
// made as any folder, with its parents; a file in its way is an error.
TEST(StateFolder, OtherFoldersAreMadePlainly) {
  test::TempDir elsewhere("qvr-elsewhere");
  const fs::path folder = elsewhere.Path() / "a" / "b";
  ASSERT_FALSE(MakeStateFolder(folder.string(), false));
  ASSERT_TRUE(fs::is_directory(folder));
  if (!UnderWine()) {
    EXPECT_FALSE(Grants(AccessOf(folder), "S-1-5-32-545", ModifyRight));
  }

  std::ofstream(elsewhere.Path() / "file") << "in the way";
  EXPECT_TRUE(MakeStateFolder((elsewhere.Path() / "file").string(), false));
}

}  // namespace
}  // namespace qvr::platform
