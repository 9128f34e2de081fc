/*
 * Exercises TRegistry's two file-backed keys inside an XDG sandbox: the current user's settings
 * key, kept as a QSettings INI file, and the machine's Run key, kept as a desktop entry in the
 * autostart folder. The tests check where those files live, when OpenKey succeeds with or without
 * creating, that values round-trip exactly and that values of other kinds raise on read. They also
 * check that a failed write raises ERegistryException naming the file and the reason while leaving
 * an existing file untouched, and that the access mask and CloseKey limit what an object may do.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <QSize>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/desktop_entry.h"
#include "tests/settings/read_only.h"
#include "tests/support/xdg_sandbox.h"

namespace qvr::platform {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

// Only this path opens under CurrentUser, in any letter case and with a trailing backslash
// allowed; its parent, its children and other roots do not.
const std::string SettingsKeyPath = "Software\\Marrowfield\\Tallyburn";
const std::string RunKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Each test gets a fresh sandbox, whose environment points the settings file and the autostart
// folder into it.
class RegistryTest : public testing::Test {
 protected:
  test::XdgSandbox sandbox;
};

TEST_F(RegistryTest, BackEndsLiveWhereTheEnvironmentSays) {
  EXPECT_EQ(SettingsFilePath(), sandbox.SettingsFile());
  EXPECT_EQ(AutostartDirectory(), sandbox.AutostartDir());

  struct Case {
    const char* dirs;
    const char* autostart;
  };
  // An empty list falls back to /etc/xdg; relative and empty entries are skipped and the first
  // absolute entry wins.
  const Case cases[] = {
      {"", "/etc/xdg/autostart"},
      {"relative/dir:/srv/xdg:/etc/xdg", "/srv/xdg/autostart"},
      {"::/srv/xdg", "/srv/xdg/autostart"},
  };
  for (const Case& c : cases) {
    setenv("XDG_CONFIG_DIRS", c.dirs, 1);
    EXPECT_EQ(AutostartDirectory(), c.autostart) << c.dirs;
  }
  unsetenv("XDG_CONFIG_DIRS");
  // Unset behaves like empty.
  EXPECT_EQ(AutostartDirectory(), "/etc/xdg/autostart");
}

TEST_F(RegistryTest, SettingsKeyOpensWithoutCreatingOnlyWhenItsFileExists) {
  TRegistry reg(KeyRead, RootKey::CurrentUser);
  // Without create the key stays shut while its file is missing, and the failed open must not make
  // the file; an unopened key reports no value and reads "".
  EXPECT_FALSE(reg.OpenKey(SettingsKeyPath, false));
  EXPECT_FALSE(std::filesystem::exists(sandbox.SettingsFile()));
  EXPECT_FALSE(reg.ValueExists("File"));
  EXPECT_EQ(reg.ReadString("File"), "");

  TRegistry writer(KeyWrite, RootKey::CurrentUser);
  EXPECT_TRUE(writer.OpenKey(SettingsKeyPath, true));
  EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.SettingsFile()));
  // Paths match regardless of letter case and a trailing backslash; a file that was only just
  // created holds no File value.
  EXPECT_TRUE(reg.OpenKey("software\\marrowfield\\TALLYBURN\\", false));
  EXPECT_FALSE(reg.ValueExists("File"));
  EXPECT_EQ(reg.ReadString("File"), "");
}

TEST_F(RegistryTest, OtherKeysDoNotOpen) {
  sandbox.MakeAutostartDir();
  WriteWholeFile(sandbox.SettingsFile(), "");
  // Each of these fails even with create set and both backing places present, and a write on the
  // unopened object throws.
  const struct {
    RootKey root;
    std::string path;
  } cases[] = {
      {RootKey::LocalMachine, SettingsKeyPath},
      {RootKey::CurrentUser, RunKeyPath},
      {RootKey::CurrentUser, "Software\\Marrowfield"},
      {RootKey::CurrentUser, "Software\\Marrowfield\\Tallyburn\\More"},
      {RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
  };
  for (const auto& c : cases) {
    TRegistry reg(KeyWrite, c.root);
    EXPECT_FALSE(reg.OpenKey(c.path, true)) << c.path;
    EXPECT_THROW(reg.WriteString("File", "x"), ERegistryException) << c.path;
  }
}

// Reading back what was written gives the same text, and it is the "File" of
// QSettings("Marrowfield", "Tallyburn").
TEST_F(RegistryTest, SettingsValueRoundTripsThroughTheQtSettingsFile) {
  // Spaces, backslashes, INI-special characters, whitespace only, empty and UTF-8 must each come
  // back unchanged through both TRegistry and QSettings.
  const std::string texts[] = {"/home/u/images/fw 1.2.q37", "C:\\fw\\a.q37", "@odd, name;=x", "  ", "",
                               "\xC3\xA9t\xC3\xA9.q37"};
  for (const std::string& text : texts) {
    {
      TRegistry reg(KeyWrite, RootKey::CurrentUser);
      reg.OpenKey(SettingsKeyPath, true);
      reg.WriteString("File", text);
    }
    TRegistry reg(KeyRead, RootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey(SettingsKeyPath, false));
    EXPECT_TRUE(reg.ValueExists("File"));
    EXPECT_EQ(reg.ReadString("File"), text);
    // QSettings, given organisation and application names, must resolve to the sandbox's settings
    // file, so the two share one file.
    const QSettings qt("Marrowfield", "Tallyburn");
    EXPECT_EQ(qt.fileName().toStdString(), sandbox.SettingsFile());
    EXPECT_EQ(qt.value("File").toString().toStdString(), text);
  }
}

TEST_F(RegistryTest, SettingsValuesOfAnotherTypeRaiseOnRead) {
  struct Case {
    const char* name;
    QVariant value;
  };
  const Case cases[] = {
      {"bytes", QByteArray("\x01\x02\x00\x03", 4)},
      {"list", QStringList{"a", "b"}},
      {"typed", QSize(3, 4)},
  };
  for (const Case& c : cases) {
    // Each case starts without a file, so only its own value is present.
    std::filesystem::remove(sandbox.SettingsFile());
    {
      // Qt stores these non-text values in its own encodings; TRegistry sees the value exists but
      // refuses to read it as a string.
      QSettings qt(QString::fromStdString(sandbox.SettingsFile()), QSettings::IniFormat);
      qt.setValue("File", c.value);
    }
    TRegistry reg(KeyRead, RootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey(SettingsKeyPath, false)) << c.name;
    EXPECT_TRUE(reg.ValueExists("File")) << c.name;
    EXPECT_THROW(reg.ReadString("File"), ERegistryException) << c.name;
  }
}

TEST_F(RegistryTest, SettingsFileNumbersReadAsText) {
  // An unquoted number in the file is still read as its text.
  WriteWholeFile(sandbox.SettingsFile(), "[General]\nFile=5\n");
  TRegistry reg(KeyRead, RootKey::CurrentUser);
  ASSERT_TRUE(reg.OpenKey(SettingsKeyPath, false));
  EXPECT_EQ(reg.ReadString("File"), "5");
}

TEST_F(RegistryTest, SettingsWriteFailsWhereNothingCanBeCreated) {
  // Leaves nowhere the settings folder can be made, so the open with create fails and the write
  // throws.
  sandbox.BlockConfigHome();
  TRegistry reg(KeyWrite, RootKey::CurrentUser);
  EXPECT_FALSE(reg.OpenKey(SettingsKeyPath, true));
  EXPECT_THROW(reg.WriteString("File", "/x.q37"), ERegistryException);
}

TEST_F(RegistryTest, SettingsFileRemovedAfterTheOpenFailsTheWrite) {
  TRegistry reg(KeyWrite, RootKey::CurrentUser);
  ASSERT_TRUE(reg.OpenKey(SettingsKeyPath, true));
  // A file now sits where the folder was, so the write must check again after the successful open
  // and throw.
  std::filesystem::remove_all(sandbox.ConfigHome());
  WriteWholeFile(sandbox.ConfigHome() + "/Marrowfield", "a file where the folder was");
  EXPECT_THROW(reg.WriteString("File", "/x.q37"), ERegistryException);
}

struct SettingsFailureCase {
  const char* name;
  std::optional<std::string> contents;  // the settings file's, when there is one
  // Makes the file unwritable; what it returns lasts until the write is done.
  std::function<std::unique_ptr<test::ReadOnly>(const test::XdgSandbox&)> arrange;
  std::function<std::string(const test::XdgSandbox&)> file;  // the settings file then
  const char* reason;
};

// The failed write names the settings file and the system's reason, and a
// file that exists is left exactly as it was: a file that QSettings cannot
// parse would lose its unparseable lines (and what follows them) if it were
// written back, so it is not written at all.
TEST_F(RegistryTest, SettingsWriteFailureNamesTheFileAndTheReason) {
  const auto settingsFile = [](const test::XdgSandbox& s) { return s.SettingsFile(); };
  // Three cases fail with the system's reason; the unparseable file fails with the registry's own
  // reason, although it could be written.
  const SettingsFailureCase cases[] = {
      {"NothingCanBeCreated", std::nullopt,
       [](const test::XdgSandbox& s) {
         s.BlockConfigHome();
         return nullptr;
       },
       [](const test::XdgSandbox& s) { return s.Root() + "/plain-file/config/Marrowfield/Tallyburn.conf"; },
       "Not a directory"},
      {"ReadOnlyFolder", std::nullopt,
       [](const test::XdgSandbox& s) {
         std::filesystem::create_directories(s.ConfigHome() + "/Marrowfield");
         return std::make_unique<test::ReadOnly>(s.ConfigHome() + "/Marrowfield");
       },
       settingsFile, "Permission denied"},
      {"ReadOnlyFile", "[General]\nFile=/old.q37\n",
       [](const test::XdgSandbox& s) { return std::make_unique<test::ReadOnly>(s.SettingsFile()); }, settingsFile,
       "Permission denied"},
      {"FileThatCannotBeParsed", "[General]\nFile=/old.q37\nnot a setting\n[Kept]\nvalue=2\n",
       [](const test::XdgSandbox&) { return nullptr; }, settingsFile, "the file cannot be parsed"},
  };
  for (const SettingsFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own sandbox, so one case's blocked or read-only paths do not reach the
    // next.
    test::XdgSandbox own;
    if (c.contents) WriteWholeFile(own.SettingsFile(), *c.contents);
    // Held in readOnly until the iteration ends, so the restriction lasts through the write.
    const auto readOnly = c.arrange(own);
    {
      // Read first, as the window's creation does: QSettings then holds what
      // it parsed of the file.
      TRegistry reader(KeyRead, RootKey::CurrentUser);
      reader.OpenKey(SettingsKeyPath, false);
      // Even the unparseable file yields the File value parsed before its bad line.
      EXPECT_EQ(reader.ReadString("File"), c.contents ? "/old.q37" : "");
    }
    TRegistry reg(KeyWrite, RootKey::CurrentUser);
    // Opening with create succeeds only where the file already exists, though the write then
    // fails.
    EXPECT_EQ(reg.OpenKey(SettingsKeyPath, true), c.contents.has_value());
    try {
      reg.WriteString("File", "/new.q37");
      ADD_FAILURE() << "the write went through";
    } catch (const ERegistryException& e) {
      // The message reads Cannot write "File" to the path, a colon and the reason.
      EXPECT_EQ(std::string(e.what()), "Cannot write \"File\" to " + c.file(own) + ": " + c.reason);
    }
    // A failed write leaves no value, so deleting reports false without throwing.
    EXPECT_FALSE(reg.DeleteValue("File"));
    // An existing file must match byte for byte, bad line and later section included; otherwise
    // nothing may exist at the path.
    if (c.contents) {
      EXPECT_EQ(ReadWholeFile(own.SettingsFile()), *c.contents);
    } else {
      EXPECT_FALSE(std::filesystem::exists(c.file(own)));
    }
  }
}

TEST_F(RegistryTest, RunKeyOpensWhenTheAutostartDirectoryExists) {
  TRegistry reg(KeyWrite, RootKey::LocalMachine);
  // Without create, the Run key opens only while the autostart folder exists.
  EXPECT_FALSE(reg.OpenKey(RunKeyPath, false));
  EXPECT_FALSE(std::filesystem::exists(sandbox.AutostartDir()));
  try {
    reg.WriteString("QVR Load Check", "/opt/qvr/qvr-loader  StartupCheck");
    ADD_FAILURE() << "a write without an open key went through";
  } catch (const ERegistryException& e) {
    // The error for a write without an open key names the value.
    EXPECT_NE(std::string(e.what()).find("QVR Load Check"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(reg.DeleteValue("QVR Load Check"));

  sandbox.MakeAutostartDir();
  EXPECT_TRUE(reg.OpenKey(RunKeyPath, false));

  std::filesystem::remove(sandbox.AutostartDir());
  // With create, the missing folder is made again.
  EXPECT_TRUE(reg.OpenKey(RunKeyPath, true));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.AutostartDir()));
}

TEST_F(RegistryTest, RunValueIsADesktopEntryThatKeepsTheText) {
  sandbox.MakeAutostartDir();
  // Spaces, a quote, a dollar sign, backslashes, padding and a text without its parameter must
  // survive the desktop-entry encoding; the file must equal MakeAutostartEntry exactly.
  const std::string texts[] = {"/opt/qvr/qvr-loader  StartupCheck", "/opt/my dir/it's $HOME\\qvr  StartupCheck",
                               " padded  ", "no parameter"};
  for (const std::string& text : texts) {
    {
      TRegistry reg(KeyWrite, RootKey::LocalMachine);
      ASSERT_TRUE(reg.OpenKey(RunKeyPath, false));
      reg.WriteString("QVR Load Check", text);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(sandbox.EntryFile()));
    EXPECT_EQ(ReadWholeFile(sandbox.EntryFile()), MakeAutostartEntry("QVR Load Check", text));
    TRegistry reg(KeyRead, RootKey::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(RunKeyPath, false));
    EXPECT_TRUE(reg.ValueExists("QVR Load Check"));
    EXPECT_EQ(reg.ReadString("QVR Load Check"), text);
  }
  // Every user's session must be able to read it.
  struct stat info {};
  ASSERT_EQ(stat(sandbox.EntryFile().c_str(), &info), 0);
  // Owner read-write, everyone else read-only.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Nothing else was left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.AutostartDir()), {}), 1);
}

TEST_F(RegistryTest, RunValuesThatAreNotStringsRaiseOnRead) {
  sandbox.MakeAutostartDir();
  // An entry without X-QVR-Value, a value holding a NUL byte (the explicit length of 40 keeps it)
  // and a 70000-character value; each counts as existing but raises on read.
  const std::string files[] = {
      "[Desktop Entry]\nType=Application\nExec=/opt/qvr/qvr-loader StartupCheck\n",
      std::string("[Desktop Entry]\nX-QVR-Value=/opt/qvr\0/x\n", 40),
      "[Desktop Entry]\nX-QVR-Value=" + std::string(70000, 'a') + "\n",
  };
  for (const std::string& file : files) {
    WriteWholeFile(sandbox.EntryFile(), file);
    TRegistry reg(KeyRead, RootKey::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(RunKeyPath, false));
    EXPECT_TRUE(reg.ValueExists("QVR Load Check"));
    EXPECT_THROW(reg.ReadString("QVR Load Check"), ERegistryException) << file.substr(0, 60);
  }
}

TEST_F(RegistryTest, RunValueDeletes) {
  sandbox.MakeAutostartDir();
  TRegistry reg(KeyWrite, RootKey::LocalMachine);
  ASSERT_TRUE(reg.OpenKey(RunKeyPath, false));
  // Deleting a missing value returns false; deleting a present one removes the entry file itself.
  EXPECT_FALSE(reg.DeleteValue("QVR Load Check"));
  reg.WriteString("QVR Load Check", "/opt/qvr/qvr-loader  StartupCheck");
  EXPECT_TRUE(reg.DeleteValue("QVR Load Check"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.EntryFile()));
  TRegistry reader(KeyRead, RootKey::LocalMachine);
  ASSERT_TRUE(reader.OpenKey(RunKeyPath, false));
  EXPECT_FALSE(reader.ValueExists("QVR Load Check"));
  EXPECT_EQ(reader.ReadString("QVR Load Check"), "");
}

TEST_F(RegistryTest, RunWriteFailsWhenTheFolderHasGone) {
  sandbox.MakeAutostartDir();
  TRegistry reg(KeyWrite, RootKey::LocalMachine);
  ASSERT_TRUE(reg.OpenKey(RunKeyPath, false));
  // The folder removed after the open makes the write throw instead of recreating it.
  std::filesystem::remove(sandbox.AutostartDir());
  EXPECT_THROW(reg.WriteString("QVR Load Check", "/opt/qvr/qvr-loader  StartupCheck"), ERegistryException);
}

TEST_F(RegistryTest, AccessMaskDecidesWhatAnObjectMayDo) {
  sandbox.MakeAutostartDir();
  {
    TRegistry writer(KeyWrite, RootKey::LocalMachine);
    ASSERT_TRUE(writer.OpenKey(RunKeyPath, false));
    writer.WriteString("QVR Load Check", "/opt/qvr/qvr-loader  StartupCheck");
  }
  TRegistry reader(KeyRead, RootKey::LocalMachine);
  ASSERT_TRUE(reader.OpenKey(RunKeyPath, false));
  // A KeyRead object cannot write or delete: the write throws, the delete reports false and the
  // value written earlier stays.
  EXPECT_THROW(reader.WriteString("QVR Load Check", "/elsewhere  StartupCheck"), ERegistryException);
  EXPECT_FALSE(reader.DeleteValue("QVR Load Check"));
  EXPECT_EQ(reader.ReadString("QVR Load Check"), "/opt/qvr/qvr-loader  StartupCheck");
}

TEST_F(RegistryTest, ClosingTheKeyEndsItsUse) {
  sandbox.MakeAutostartDir();
  TRegistry reg(KeyRead | KeyWrite, RootKey::LocalMachine);
  ASSERT_TRUE(reg.OpenKey(RunKeyPath, false));
  reg.WriteString("QVR Load Check", "/opt/qvr/qvr-loader  StartupCheck");
  reg.CloseKey();
  // After CloseKey the object acts as unopened even with both access bits: no value, an empty read
  // and a throwing write.
  EXPECT_FALSE(reg.ValueExists("QVR Load Check"));
  EXPECT_EQ(reg.ReadString("QVR Load Check"), "");
  EXPECT_THROW(reg.WriteString("QVR Load Check", "x"), ERegistryException);
}

}  // namespace
}  // namespace qvr::platform
