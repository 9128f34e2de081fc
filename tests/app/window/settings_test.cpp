// The two settings on Linux: the remembered file in the QSettings file and
// the startup entry in the autostart folder, each in a sandbox.
#include "app/window/settings.h"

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
#include "tests/support/read_only.h"
#include "tests/support/xdg_sandbox.h"

namespace qvr {
namespace {

using namespace std::string_literals;
using test::ReadWholeFile;
using test::WriteWholeFile;

const std::string FileNotAText = "Invalid data type for \"File\" (not a string)";
const std::string EntryNotAText = "Invalid data type for \"QVR Load Check\" (not a string)";

class SettingsTest : public testing::Test {
 protected:
  test::XdgSandbox sandbox;
};

TEST_F(SettingsTest, LiveWhereTheEnvironmentSays) {
  EXPECT_EQ(SettingsFilePath(), sandbox.SettingsFile());
  EXPECT_EQ(StartupEntryPath(), sandbox.EntryFile());

  struct Case {
    const char* dirs;
    const char* entry;
  };
  const Case cases[] = {
      {"", "/etc/xdg/autostart/QVR Load Check.desktop"},
      {"relative/dir:/srv/xdg:/etc/xdg", "/srv/xdg/autostart/QVR Load Check.desktop"},
      {"::/srv/xdg", "/srv/xdg/autostart/QVR Load Check.desktop"},
  };
  for (const Case& c : cases) {
    setenv("XDG_CONFIG_DIRS", c.dirs, 1);
    EXPECT_EQ(StartupEntryPath(), c.entry) << c.dirs;
  }
  unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(StartupEntryPath(), "/etc/xdg/autostart/QVR Load Check.desktop");
}

// Nothing is remembered before the settings file exists; once it does, a
// missing value is an empty name. Reading creates nothing.
TEST_F(SettingsTest, RememberedFileBeforeAnyWasWritten) {
  EXPECT_EQ(ReadRememberedFile().text, std::nullopt);
  EXPECT_EQ(ReadRememberedFile().error, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sandbox.SettingsFile()));

  WriteWholeFile(sandbox.SettingsFile(), "[General]\nOther=1\n");
  EXPECT_EQ(ReadRememberedFile().text, "");
  EXPECT_EQ(ReadRememberedFile().error, std::nullopt);
}

// Reading back what was written gives the same text, and it is the "File" of
// QSettings("Marrowfield", "Tallyburn").
TEST_F(SettingsTest, RememberedFileRoundTripsThroughTheQtSettingsFile) {
  const std::string texts[] = {"/home/u/images/fw 1.2.q37", "C:\\fw\\a.q37", "@odd, name;=x", "  ", "",
                               "\xC3\xA9t\xC3\xA9.q37"};
  for (const std::string& text : texts) {
    EXPECT_EQ(WriteRememberedFile(text), std::nullopt);
    const StoredText read = ReadRememberedFile();
    EXPECT_EQ(read.text, text);
    EXPECT_EQ(read.error, std::nullopt);
    const QSettings qt("Marrowfield", "Tallyburn");
    EXPECT_EQ(qt.fileName().toStdString(), sandbox.SettingsFile());
    EXPECT_EQ(qt.value("File").toString().toStdString(), text);
  }
}

TEST_F(SettingsTest, RememberedFileOfAnotherTypeIsAnError) {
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
    std::filesystem::remove(sandbox.SettingsFile());
    {
      QSettings qt(QString::fromStdString(sandbox.SettingsFile()), QSettings::IniFormat);
      qt.setValue("File", c.value);
    }
    const StoredText read = ReadRememberedFile();
    EXPECT_EQ(read.text, std::nullopt) << c.name;
    EXPECT_EQ(read.error, FileNotAText) << c.name;
  }
}

TEST_F(SettingsTest, RememberedFileNumbersReadAsText) {
  WriteWholeFile(sandbox.SettingsFile(), "[General]\nFile=5\n");
  EXPECT_EQ(ReadRememberedFile().text, "5");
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
TEST_F(SettingsTest, RememberedFileWriteFailureNamesTheFileAndTheReason) {
  const auto settingsFile = [](const test::XdgSandbox& s) { return s.SettingsFile(); };
  const SettingsFailureCase cases[] = {
      {"NothingCanBeCreated", std::nullopt,
       [](const test::XdgSandbox& s) {
         s.BlockConfigHome();
         return nullptr;
       },
       [](const test::XdgSandbox& s) { return s.Root() + "/plain-file/config/Marrowfield/Tallyburn.conf"; },
       "Not a directory"},
      {"FileWhereTheFolderBelongs", std::nullopt,
       [](const test::XdgSandbox& s) {
         WriteWholeFile(s.ConfigHome() + "/Marrowfield", "a file where the folder was");
         return nullptr;
       },
       settingsFile, "Not a directory"},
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
    test::XdgSandbox own;
    if (c.contents) WriteWholeFile(own.SettingsFile(), *c.contents);
    const auto readOnly = c.arrange(own);
    // Read first, as the window's creation does: QSettings then holds what
    // it parsed of the file.
    EXPECT_EQ(ReadRememberedFile().text, c.contents ? std::optional<std::string>("/old.q37") : std::nullopt);
    EXPECT_EQ(WriteRememberedFile("/new.q37"), "Cannot write \"File\" to " + c.file(own) + ": " + c.reason);
    if (c.contents) {
      EXPECT_EQ(ReadWholeFile(own.SettingsFile()), *c.contents);
    } else {
      EXPECT_FALSE(std::filesystem::exists(c.file(own)));
    }
  }
}

// Something other than a regular file at the settings file's place is never
// opened (a FIFO would not answer): nothing is remembered, and nothing is
// written there.
TEST_F(SettingsTest, RememberedFileThatIsNoRegularFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"folder", [](const std::string& path) { std::filesystem::create_directories(path); }, "Is a directory"},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::XdgSandbox own;
    std::filesystem::create_directories(own.ConfigHome() + "/Marrowfield");
    c.make(own.SettingsFile());
    EXPECT_EQ(ReadRememberedFile().text, std::nullopt);
    EXPECT_EQ(ReadRememberedFile().error, std::nullopt);
    EXPECT_EQ(WriteRememberedFile("/new.q37"), "Cannot write \"File\" to " + own.SettingsFile() + ": " + c.reason);
  }
}

// The autostart folder is the machine's: without it there is no entry, Set
// fails naming the entry, and nothing is made.
TEST_F(SettingsTest, StartupEntryNeedsTheAutostartFolder) {
  EXPECT_EQ(ReadStartupEntry().text, std::nullopt);
  EXPECT_EQ(ReadStartupEntry().error, std::nullopt);
  const auto error = SetStartupEntry("/opt/qvr/qvr-loader  StartupCheck");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Cannot write \"QVR Load Check\" to " + sandbox.EntryFile() + ": ", 0), 0u) << *error;
  EXPECT_FALSE(std::filesystem::exists(sandbox.AutostartDir()));
  EXPECT_EQ(ClearStartupEntry(), std::nullopt);

  sandbox.MakeAutostartDir();
  EXPECT_EQ(SetStartupEntry("/opt/qvr/qvr-loader  StartupCheck"), std::nullopt);
  EXPECT_EQ(ReadStartupEntry().text, "/opt/qvr/qvr-loader  StartupCheck");
}

TEST_F(SettingsTest, StartupEntryIsADesktopEntryThatKeepsTheText) {
  sandbox.MakeAutostartDir();
  const std::string texts[] = {"/opt/qvr/qvr-loader  StartupCheck", "/opt/my dir/it's $HOME\\qvr  StartupCheck",
                               " padded  ", "no parameter"};
  for (const std::string& text : texts) {
    EXPECT_EQ(SetStartupEntry(text), std::nullopt);
    ASSERT_TRUE(std::filesystem::is_regular_file(sandbox.EntryFile()));
    EXPECT_EQ(ReadWholeFile(sandbox.EntryFile()), platform::MakeAutostartEntry("QVR Load Check", text));
    const StoredText read = ReadStartupEntry();
    EXPECT_EQ(read.text, text);
    EXPECT_EQ(read.error, std::nullopt);
  }
  // Every user's session must be able to read it.
  struct stat info {};
  ASSERT_EQ(stat(sandbox.EntryFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Nothing else was left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sandbox.AutostartDir()), {}), 1);
}

// An entry file that holds no command line of ours is there, and an error.
TEST_F(SettingsTest, StartupEntryThatIsNotACommandLine) {
  sandbox.MakeAutostartDir();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const auto file = [](std::string text) { return [text](const std::string& path) { WriteWholeFile(path, text); }; };
  const Case cases[] = {
      {"no X-QVR-Value", file("[Desktop Entry]\nType=Application\nExec=/opt/qvr/qvr-loader StartupCheck\n")},
      {"zero byte", file("[Desktop Entry]\nX-QVR-Value=/opt/qvr\0/x\n"s)},
      {"too long", file("[Desktop Entry]\nX-QVR-Value=" + std::string(70000, 'a') + "\n")},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [](const std::string& path) { std::filesystem::create_directories(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sandbox.EntryFile());
    c.make(sandbox.EntryFile());
    const StoredText read = ReadStartupEntry();
    EXPECT_EQ(read.text, std::nullopt);
    EXPECT_EQ(read.error, EntryNotAText);
  }
}

TEST_F(SettingsTest, StartupEntryClears) {
  sandbox.MakeAutostartDir();
  EXPECT_EQ(ClearStartupEntry(), std::nullopt);
  ASSERT_EQ(SetStartupEntry("/opt/qvr/qvr-loader  StartupCheck"), std::nullopt);
  EXPECT_EQ(ClearStartupEntry(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sandbox.EntryFile()));
  EXPECT_EQ(ReadStartupEntry().text, std::nullopt);
  EXPECT_EQ(ReadStartupEntry().error, std::nullopt);
}

// An entry that stays is an error that names it; a folder in its place is
// never removed.
TEST_F(SettingsTest, StartupEntryThatCannotBeCleared) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<test::ReadOnly>(const test::XdgSandbox&)> arrange;
    const char* reason;
  };
  const Case cases[] = {
      {"read-only autostart folder",
       [](const test::XdgSandbox& s) {
         EXPECT_EQ(SetStartupEntry("/opt/qvr/qvr-loader  StartupCheck"), std::nullopt);
         return std::make_unique<test::ReadOnly>(s.AutostartDir());
       },
       "Permission denied"},
      {"folder in the entry's place",
       [](const test::XdgSandbox& s) {
         std::filesystem::create_directories(s.EntryFile());
         return nullptr;
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sandbox.SystemConfig());
    sandbox.MakeAutostartDir();
    {
      const auto readOnly = c.arrange(sandbox);
      EXPECT_EQ(ClearStartupEntry(), "Cannot remove " + sandbox.EntryFile() + ": " + c.reason);
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox.EntryFile()));
  }
}

}  // namespace
}  // namespace qvr
