// The registry object on Windows against the native registry of the test's
// prefix: values read back through the Win32 API, the access masks, values
// of another type, and Set and Clear of the startup check's value; and the
// loader's settings over it.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/window/settings.h"
#include "platform/windows/registry.h"

namespace qvr::platform {
namespace {

// The per-user key holding the remembered file; the read-only error text below must name it
// exactly as written here.
constexpr const char* SettingsKey = "Software\\Marrowfield\\Tallyburn";
constexpr const char* RunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RunValue = "QVR Load Check";

// Anything but CurrentUser maps to HKEY_LOCAL_MACHINE.
HKEY RootOf(RootKey root) { return root == RootKey::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// The value as the registry holds it: its type and bytes; type REG_NONE when
// it is missing.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Reads a value through the Win32 API directly, not through the object under test. Any failure, a
// missing key or value included, gives a default RawValue whose type is REG_NONE and whose bytes
// are empty.
RawValue ReadRaw(RootKey root, const char* key, const char* name) {
  RawValue value;
  DWORD size = 0;
  // The first call passes no buffer and only learns the size. RRF_RT_ANY accepts every type so
  // that non-strings are seen as they are, and RRF_NOEXPAND keeps expandable strings unexpanded.
  if (RegGetValueA(RootOf(root), key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr, &size) != ERROR_SUCCESS)
    return {};
  value.bytes.resize(size);
  if (RegGetValueA(RootOf(root), key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, value.bytes.data(), &size) !=
      ERROR_SUCCESS)
    return {};
  // The second call reports the bytes it actually wrote, which can be fewer than the size asked
  // for.
  value.bytes.resize(size);
  return value;
}

// Plants a value of any type and bytes, creating the key if needed, so that tests can set up data
// the object itself would not write.
void WriteRaw(RootKey root, const char* key, const char* name, DWORD type, const std::vector<BYTE>& bytes) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExA(RootOf(root), key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(handle, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  RegCloseKey(handle);
}

// Does nothing when the key cannot be opened, and ignores a missing value, so it can clean up
// whatever state a test left.
void DeleteRaw(RootKey root, const char* key, const char* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(RootOf(root), key, 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return;
  RegDeleteValueA(handle, name);
  RegCloseKey(handle);
}

class NativeRegistry : public ::testing::Test {
 protected:
  // Clearing before the test as well as after removes values left by a run that stopped midway, so
  // each test starts without either value.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    DeleteRaw(RootKey::CurrentUser, SettingsKey, "File");
    DeleteRaw(RootKey::LocalMachine, RunKey, RunValue);
  }
};

TEST_F(NativeRegistry, StringIsStoredWithItsTerminatingZeroAndReadBack) {
  {
    TRegistry registry(KeyWrite, RootKey::CurrentUser);
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    EXPECT_EQ(registry.WriteString("File", "C:\\images\\card v2.q37"), std::nullopt);
  }
  const RawValue raw = ReadRaw(RootKey::CurrentUser, SettingsKey, "File");
  EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
  const std::string stored = "C:\\images\\card v2.q37";
  std::vector<BYTE> expected(stored.begin(), stored.end());
  // REG_SZ data keeps its terminating zero: the 21 characters of the path give 22 stored bytes.
  expected.push_back(0);
  EXPECT_EQ(raw.bytes, expected);

  TRegistry registry(KeyRead, RootKey::CurrentUser);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
  EXPECT_TRUE(registry.ValueExists("File"));
  EXPECT_EQ(registry.ReadString("File").text, stored);
  EXPECT_EQ(registry.ReadString("File").error, std::nullopt);
  // An absent value reads as empty text with no error, unlike a value of the wrong type, which
  // reports one.
  EXPECT_FALSE(registry.ValueExists("Other"));
  EXPECT_EQ(registry.ReadString("Other").text, "");
  EXPECT_EQ(registry.ReadString("Other").error, std::nullopt);
}

// What each access mask lets the object do with an open key.
struct AccessCase {
  const char* name;
  std::uint32_t access;
  bool reads;
  bool writes;
};

// Inherits NativeRegistry so the File value is cleared around each mask case.
class AccessMask : public NativeRegistry, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessMask, AllowsWhatItGrants) {
  const AccessCase& c = GetParam();
  // Planted directly, so the read side depends only on the mask.
  WriteRaw(RootKey::CurrentUser, SettingsKey, "File", REG_SZ, {'a', '.', 'q', '3', '7', 0});
  TRegistry registry(c.access, RootKey::CurrentUser);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
  // With KeyWrite alone the value is not seen at all: ValueExists is false and ReadString gives
  // empty text, yet no error is reported.
  EXPECT_EQ(registry.ValueExists("File"), c.reads);
  EXPECT_EQ(registry.ReadString("File").text, c.reads ? "a.q37" : "");
  EXPECT_EQ(registry.ReadString("File").error, std::nullopt);
  if (c.writes) {
    EXPECT_EQ(registry.WriteString("File", "b.q37"), std::nullopt);
  } else {
    // A refused write names the value and the key path as it was opened, without the root.
    EXPECT_EQ(registry.WriteString("File", "b.q37"),
              "Cannot write \"File\": the key Software\\Marrowfield\\Tallyburn is open for reading only");
  }
  const RawValue raw = ReadRaw(RootKey::CurrentUser, SettingsKey, "File");
  // The stored bytes change only when the mask allows writing; the trailing zero stays either way.
  EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), std::string(c.writes ? "b.q37" : "a.q37") + '\0');
}

INSTANTIATE_TEST_SUITE_P(Masks, AccessMask,
                         ::testing::Values(AccessCase{"KeyRead", KeyRead, true, false},
                                           AccessCase{"KeyWrite", KeyWrite, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TypeCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> bytes;
};

class OtherType : public NativeRegistry, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(OtherType, IsNoStringAndSaysSo) {
  // Every non-REG_SZ type gets the same message, even REG_MULTI_SZ, which holds strings.
  WriteRaw(RootKey::CurrentUser, SettingsKey, "File", GetParam().type, GetParam().bytes);
  TRegistry registry(KeyRead, RootKey::CurrentUser);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
  EXPECT_TRUE(registry.ValueExists("File"));
  const RegistryText read = registry.ReadString("File");
  EXPECT_EQ(read.text, "");
  EXPECT_EQ(read.error, "Invalid data type for \"File\" (not a string)");
}

INSTANTIATE_TEST_SUITE_P(Types, OtherType,
                         ::testing::Values(TypeCase{"Number", REG_DWORD, {1, 0, 0, 0}},
                                           TypeCase{"RawBytes", REG_BINARY, {'a', 0, 'b'}},
                                           TypeCase{"List", REG_MULTI_SZ, {'a', 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeRegistry, WriteWithoutAnOpenKeyFailsNamingTheKey) {
  TRegistry registry(KeyWrite, RootKey::LocalMachine);
  // Opening a missing key without create fails and leaves the object with no open key.
  EXPECT_FALSE(registry.OpenKey("SOFTWARE\\Marrowfield\\No Such Key", false));
  const std::optional<std::string> error = registry.WriteString(RunValue, "x");
  ASSERT_NE(error, std::nullopt) << "written without a key";
  // rfind at position 0 tests for a prefix: the message must start with the value, the root and
  // the full key path, and the system's reason after the colon is not checked.
  EXPECT_EQ(
      error->rfind("Cannot write \"QVR Load Check\" to HKEY_LOCAL_MACHINE\\SOFTWARE\\Marrowfield\\No Such Key: ", 0),
      0u)
      << *error;
}

// Set and Clear of the startup check: the Run key opened without creating it.
TEST_F(NativeRegistry, RunValueIsSetAndCleared) {
  // Two spaces separate the program from its parameter, the form that StripTrailingParameter
  // splits on.
  const std::string entry = "C:\\Program Files\\QVR\\qvrload.exe  StartupCheck";
  {
    TRegistry registry(KeyWrite, RootKey::LocalMachine);
    // The Run key is opened without creating it; the result is not checked here, only the write's.
    registry.OpenKey(RunKey, false);
    EXPECT_EQ(registry.WriteString(RunValue, entry), std::nullopt);
  }
  RawValue raw = ReadRaw(RootKey::LocalMachine, RunKey, RunValue);
  EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), entry + '\0');
  {
    TRegistry registry(KeyRead, RootKey::LocalMachine);
    ASSERT_TRUE(registry.OpenKey(RunKey, false));
    EXPECT_EQ(registry.ReadString(RunValue).text, entry);
  }
  {
    TRegistry registry(KeyWrite, RootKey::LocalMachine);
    registry.OpenKey(RunKey, false);
    EXPECT_TRUE(registry.DeleteValue(RunValue));
    // DeleteValue reports whether a value was removed: true the first time, false once it is gone.
    EXPECT_FALSE(registry.DeleteValue(RunValue));
  }
  raw = ReadRaw(RootKey::LocalMachine, RunKey, RunValue);
  EXPECT_EQ(raw.type, static_cast<DWORD>(REG_NONE));
}

// The loader's settings are those values: the entry is set, read, replaced
// and cleared, and clearing an entry that is not there is no error.
TEST_F(NativeRegistry, StartupEntryIsTheRunValue) {
  // Unlike ReadString, the startup entry's text is optional: a missing value gives nullopt rather
  // than empty text, and still no error.
  EXPECT_EQ(ReadStartupEntry().text, std::nullopt);
  EXPECT_EQ(ReadStartupEntry().error, std::nullopt);
  const std::string entries[] = {"C:\\Program Files\\QVR\\qvrload.exe  StartupCheck", "C:\\other.exe  StartupCheck"};
  // The second entry overwrites the first, so setting also replaces.
  for (const std::string& entry : entries) {
    EXPECT_EQ(SetStartupEntry(entry), std::nullopt);
    const RawValue raw = ReadRaw(RootKey::LocalMachine, RunKey, RunValue);
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), entry + '\0');
    EXPECT_EQ(ReadStartupEntry().text, entry);
  }
  EXPECT_EQ(ClearStartupEntry(), std::nullopt);
  EXPECT_EQ(ReadRaw(RootKey::LocalMachine, RunKey, RunValue).type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(ReadStartupEntry().text, std::nullopt);
  // Clearing again when nothing is there reports no error.
  EXPECT_EQ(ClearStartupEntry(), std::nullopt);

  // A DWORD under the same name: reading gives no text and the type error, while clearing still
  // removes it without error.
  WriteRaw(RootKey::LocalMachine, RunKey, RunValue, REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(ReadStartupEntry().text, std::nullopt);
  EXPECT_EQ(ReadStartupEntry().error, "Invalid data type for \"QVR Load Check\" (not a string)");
  EXPECT_EQ(ClearStartupEntry(), std::nullopt);
}

TEST_F(NativeRegistry, RememberedFileIsTheFileValue) {
  EXPECT_EQ(WriteRememberedFile("C:\\images\\card v2.q37"), std::nullopt);
  const RawValue raw = ReadRaw(RootKey::CurrentUser, SettingsKey, "File");
  EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), std::string("C:\\images\\card v2.q37") + '\0');
  EXPECT_EQ(ReadRememberedFile().text, "C:\\images\\card v2.q37");

  // The key is there: a missing value is an empty name.
  DeleteRaw(RootKey::CurrentUser, SettingsKey, "File");
  // With the key in place, a missing File value reads as empty text, not nullopt.
  EXPECT_EQ(ReadRememberedFile().text, "");
  WriteRaw(RootKey::CurrentUser, SettingsKey, "File", REG_BINARY, {'a', 0, 'b'});
  EXPECT_EQ(ReadRememberedFile().error, "Invalid data type for \"File\" (not a string)");
}

}  // namespace
}  // namespace qvr::platform
