/*
 * Tests how the window shows the log-on check: ShowStartupCheck reads the autostart entry, opens
 * the executable it names and compares that file's image with the held one. The caption, the
 * caption's font height and which of the Set and Clear buttons are visible all depend on that
 * comparison. Each test arranges the sandbox, the held image and the CarriesImage flag through
 * WindowFixture, then calls ShowStartupCheck or clicks a button. It checks the caption, the font,
 * the buttons and the message boxes the fixture records in `boxes`. Set and Clear refresh the
 * display themselves when they succeed, but loading a file does not.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/run_mode.h"
#include "app/window/application.h"
#include "app/window/qt/native.h"
#include "image/firmware_image.h"
#include "platform/executable_path.h"
#include "platform/message_box.h"
#include "tests/support/read_only.h"
#include "tests/support/window_fixture.h"

namespace qvr::test {
namespace {

using namespace std::string_literals;

// Every case sets this height first, so a case that still reads it afterwards proves the display
// never touched the font; the "None" cases rely on that.
constexpr int UnchangedMarker = 17;  // a font height that ShowStartupCheck never sets

// Only status and version are filled in; every other field of the spec keeps its default.
tool::ImageSpec Spec(std::uint8_t status, std::uint8_t major, std::uint8_t minor, std::uint8_t patch) {
  tool::ImageSpec spec;
  spec.status = status;
  spec.major = major;
  spec.minor = minor;
  spec.patch = patch;
  return spec;
}

// Status 4 with version 1.2.3, which the display names "Full Release - version 1.2.3"; status 3
// reads as "Beta Test" instead.
const tool::ImageSpec Held = Spec(4, 1, 2, 3);

using StartupCheckTest = WindowFixture;

// One row of the display table: what is arranged, and the caption, font height and button
// visibility that should follow.
struct DisplayCase {
  const char* name;
  bool carries;  // the own executable carries the held image
  // Sets up the entry (or not) and gives the path the display names.
  std::function<std::string(WindowFixture&)> arrange;
  const char* text;  // "%P" stands for that path
  int fontHeight;    // UnchangedMarker: left as it was
  // In these cases Set is hidden only when the entry's file carries exactly the held status and
  // version, or when the own executable carries no image at all.
  bool setShown;
  bool clearShown;
};

// Readable images are shown at height 13 and every failure at height 11, while an absent entry
// reads "None" and keeps the font as it was.
TEST_F(StartupCheckTest, DisplayFollowsTheEntry) {
  const DisplayCase cases[] = {
      {"no key", true, [](WindowFixture&) { return ""; }, "None", UnchangedMarker, true, false},
      {"no entry", true,
       [](WindowFixture& f) {
         f.sandbox.MakeAutostartDir();
         return "";
       },
       "None", UnchangedMarker, true, false},
      {"no entry, own executable carries no image", false,
       [](WindowFixture& f) {
         f.sandbox.MakeAutostartDir();
         return "";
       },
       "None", UnchangedMarker, false, false},
      {"entry for the held image", true,
       [](WindowFixture& f) {
         const std::string path = f.MakeExecutable("bin/qvrload", Held);
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Full Release - version 1.2.3", 13, false, true},
      {"entry in a folder with spaces and dots", true,
       [](WindowFixture& f) {
         const std::string path = f.MakeExecutable("my tools.v2/qvr load", Held);
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Full Release - version 1.2.3", 13, false, true},
      {"another version", true,
       [](WindowFixture& f) {
         const std::string path = f.MakeExecutable("bin/qvrload", Spec(4, 1, 2, 4));
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Full Release - version 1.2.4", 13, true, true},
      {"same version, another status", true,
       [](WindowFixture& f) {
         const std::string path = f.MakeExecutable("bin/qvrload", Spec(3, 1, 2, 3));
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Beta Test - version 1.2.3", 13, true, true},
      {"entry without a parameter", true,
       [](WindowFixture& f) {
         const std::string path = f.MakeExecutable("bin/qvrload", Held);
         f.WriteEntry(path);
         return path;
       },
       "Full Release - version 1.2.3", 13, false, true},
      {"entry without the two-space separator", true,
       [](WindowFixture& f) {
         // Without the two spaces the whole line is taken as the path, so the returned entry,
         // parameter included, is what the caption names.
         const std::string entry = f.MakeExecutable("bin/qvrload", Held) + " StartupCheck";
         f.WriteEntry(entry);
         return entry;
       },
       "Cannot open <%P>", 11, true, true},
      {"missing file", true,
       [](WindowFixture& f) {
         const std::string path = f.sandbox.Root() + "/gone/qvrload";
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Cannot open <%P>", 11, true, true},
      {"file without an image", true,
       [](WindowFixture& f) {
         const std::string path = f.MakeExecutable("bin/qvrload", std::nullopt);
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Invalid file - <%P>", 11, true, true},
      {"file shorter than a trailer", true,
       [](WindowFixture& f) {
         const std::string path = f.sandbox.Root() + "/short";
         // Three bytes are too short to hold a trailer, so the file is invalid rather than
         // unopenable.
         WriteWholeFile(path, "\x8C\x4A\x8D");
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Invalid file - <%P>", 11, true, true},
      {"trailer whose record lies outside the file", true,
       [](WindowFixture& f) {
         // The file is 100 + 12 = 112 bytes in all, so the record the trailer points to cannot lie
         // within it.
         const std::string path = f.sandbox.Root() + "/truncated";
         // 100 bytes, then magic, L = 0x10000, R = 0x8000.
         WriteWholeFile(path,
                        std::string(100, '\0') + std::string("\x8C\x4A\x8D\xAA\x00\x00\x01\x00\x00\x80\x00\x00", 12));
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Invalid file - <%P>", 11, true, true},
      {"FIFO that nothing writes to", true,
       [](WindowFixture& f) {
         const std::string path = f.sandbox.Root() + "/fifo";
         // Opening a FIFO that has no writer would block; the expected "Cannot open" shows the
         // display gives up instead of hanging.
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Cannot open <%P>", 11, true, true},
      {"own executable carries no image, entry carries one", false,
       [](WindowFixture& f) {
         const std::string path = f.MakeExecutable("bin/qvrload", Spec(4, 9, 9, 9));
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Full Release - version 9.9.9", 13, false, true},
      // A loader without an image of its own has nothing to check at log-on,
      // whatever file it has loaded since.
      {"own executable carries no image, a file of another version loaded", false,
       [](WindowFixture& f) {
         // The file is version 1.3.0, loaded through the window so that TheImage holds it, yet Set
         // stays hidden because CarriesImage is false.
         const std::string file = f.sandbox.Root() + "/loaded.q37";
         EXPECT_EQ(tool::WriteSRecordFile(file, Spec(4, 1, 3, 0)), std::nullopt);
         f.form->FileName.SetText(file);
         f.form->LoadButtonClick();
         EXPECT_EQ(TheImage.CurrentRecord, ApplicationRecordOffset) << "the file is held";
         const std::string path = f.MakeExecutable("bin/qvrload", Held);
         f.WriteEntry(path + "  StartupCheck");
         return path;
       },
       "Full Release - version 1.2.3", 13, false, true},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This removes any autostart folder and entry left by the previous case; the "no key" case
    // depends on there being no folder at all.
    std::filesystem::remove_all(sandbox.SystemConfig());
    // A fresh form each time, so button visibility and the caption from the previous case cannot
    // leak into this one.
    form = std::make_unique<TTheForm>();
    ResetImage();
    CarriesImage = false;
    if (c.carries) HoldImage(Held);
    form->StartCheckVersion.SetFontHeight(UnchangedMarker);

    // The arrange step runs after HoldImage, because the loaded-file case has to replace what is
    // held.
    const std::string path = c.arrange(*this);
    ShowStartupCheck(*form);

    std::string expected = c.text;
    // Only the first "%P" is replaced, and every expected text contains at most one.
    if (const auto at = expected.find("%P"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(form->StartCheckVersion.Caption(), expected);
    // The wrapper's caption and the Qt label's own text are both checked, so the two cannot drift
    // apart.
    EXPECT_EQ(qt::Widget(form->StartCheckVersion)->text().toStdString(), expected);
    EXPECT_EQ(StartCheckFontHeight(), c.fontHeight);
    EXPECT_EQ(qt::Widget(form->StartCheckVersion)->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(SetShown(), c.setShown);
    EXPECT_EQ(ClearShown(), c.clearShown);
    // None of these display cases may open a message box; failures show only in the caption.
    EXPECT_TRUE(boxes.empty());
  }
}

// Loading does not refresh the display; the next refresh compares the entry
// with the newly held image.
TEST_F(StartupCheckTest, LoadingAnotherVersionOffersSetAgainAtTheNextRefresh) {
  HoldImage(Held);
  WriteEntry(MakeExecutable("bin/qvrload", Held) + "  StartupCheck");
  ShowStartupCheck(*form);
  ASSERT_FALSE(SetShown());

  const std::string file = sandbox.Root() + "/newer.q37";
  ASSERT_EQ(tool::WriteSRecordFile(file, Spec(4, 1, 3, 0)), std::nullopt);
  form->FileName.SetText(file);
  // The load itself must succeed without a box, and it must leave Set as the last refresh decided.
  form->LoadButtonClick();
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_FALSE(SetShown());

  // Only this refresh sees that the entry's 1.2.3 no longer matches the held 1.3.0.
  ShowStartupCheck(*form);
  EXPECT_TRUE(SetShown());
  EXPECT_EQ(form->StartCheckVersion.Caption(), "Full Release - version 1.2.3");
}

// An entry that cannot be read is said to be one, never shown as the check
// of some image (the design's placeholder least of all), and Clear is there
// to remove it.
TEST_F(StartupCheckTest, EntryThatIsNotAStringIsAnError) {
  HoldImage(Held);
  WriteWholeFile(sandbox.EntryFile(), "[Desktop Entry]\nType=Application\nExec=/opt/qvr/qvrload StartupCheck\n");
  // The error text is returned to the caller, while the caption says "Cannot read" rather than
  // showing a version.
  EXPECT_EQ(ShowStartupCheck(*form), "Invalid data type for \"QVR Load Check\" (not a string)");
  EXPECT_EQ(form->StartCheckVersion.Caption(), "Cannot read <QVR Load Check>");
  EXPECT_EQ(StartCheckFontHeight(), 11);
  EXPECT_TRUE(ClearShown());
  EXPECT_TRUE(SetShown());
}

// At creation the error reaches the application's exception display, and
// creation goes on: the window still takes the presentation of its run mode.
TEST_F(StartupCheckTest, EntryThatIsNotAStringIsShownAndCreationGoesOn) {
  HoldImage(Held);
  WriteWholeFile(sandbox.EntryFile(), "[Desktop Entry]\nX-QVR-Value=/opt/\0qvrload\n"s);
  // At creation the error goes to a box titled ApplicationTitle, and the rest of creation still
  // runs: empty comment, design height plus frame, Config button hidden.
  form->FormCreate();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, ApplicationTitle);
  EXPECT_NE(boxes[0].text.find("QVR Load Check"), std::string::npos) << boxes[0];
  EXPECT_EQ(form->Comment.Caption(), "");
  EXPECT_EQ(form->Height(), DesignClientHeight + qt::FrameAllowance);
  EXPECT_FALSE(form->ConfigButton.Visible());
  EXPECT_EQ(form->StartCheckVersion.Caption(), "Cannot read <QVR Load Check>");
  ASSERT_TRUE(ClearShown());

  // Clear removes the unreadable entry without opening a second box and then refreshes the display
  // to "None".
  form->StartClearButton.Click();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(EntryText(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sandbox.EntryFile()));
  EXPECT_EQ(form->StartCheckVersion.Caption(), "None");
  EXPECT_FALSE(ClearShown());
}

TEST_F(StartupCheckTest, SetRegistersThisExecutableWithItsParameter) {
  HoldImage(Held);
  const std::string own = platform::OwnExecutablePath();
  ASSERT_FALSE(own.empty());
  const std::string before[] = {"", "/opt/elsewhere/qvrload  StartupCheck"};
  for (const std::string& previous : before) {
    SCOPED_TRACE(previous);
    std::filesystem::remove_all(sandbox.SystemConfig());
    sandbox.MakeAutostartDir();
    if (!previous.empty()) WriteEntry(previous);

    // Set replaces any earlier entry with this executable's path, two spaces and the parameter,
    // then refreshes the display from that new entry.
    form->StartSetButtonClick();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(EntryText(), own + "  StartupCheck");
    // This test program carries no image.
    EXPECT_EQ(form->StartCheckVersion.Caption(), "Invalid file - <" + own + ">");
    EXPECT_EQ(StartCheckFontHeight(), 11);
    EXPECT_TRUE(ClearShown());
    EXPECT_TRUE(SetShown());
  }
}

TEST_F(StartupCheckTest, SetThatCannotWriteReportsAndKeepsTheDisplay) {
  // The fixture's sandbox has no autostart folder here, so Set cannot write, and it must not
  // create the folder either.
  HoldImage(Held);
  form->StartCheckVersion.SetCaption("before");
  form->StartClearButton.Hide();
  form->StartSetButton.Show();
  form->StartSetButtonClick();
  // A failed Set changes neither the caption nor the buttons arranged by hand just before.
  EXPECT_EQ(boxes, (std::vector<Box>{{"Cannot set registry key", "Error", 0}}));
  EXPECT_EQ(form->StartCheckVersion.Caption(), "before");
  EXPECT_FALSE(ClearShown());
  EXPECT_TRUE(SetShown());
  EXPECT_FALSE(std::filesystem::exists(sandbox.AutostartDir()));
}

TEST_F(StartupCheckTest, ClearRemovesTheEntryAndShowsNone) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&)> arrange;
    // Clear sets the caption to "None" without touching the font, so the height left by the
    // earlier display remains.
    int fontHeightAfter;  // what the display before left
  };
  const Case cases[] = {
      {"entry for the held image",
       [](WindowFixture& f) { f.WriteEntry(f.MakeExecutable("bin/qvrload", Held) + "  StartupCheck"); }, 13},
      {"entry for a missing file", [](WindowFixture& f) { f.WriteEntry(f.sandbox.Root() + "/gone  StartupCheck"); },
       11},
      {"no key", [](WindowFixture&) {}, UnchangedMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sandbox.SystemConfig());
    form = std::make_unique<TTheForm>();
    // HoldImage runs after the form is replaced, so that ShowStartupCheck compares against the
    // held image for this case.
    HoldImage(Held);
    form->StartCheckVersion.SetFontHeight(UnchangedMarker);
    c.arrange(*this);
    ShowStartupCheck(*form);

    form->StartClearButtonClick();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(EntryText(), std::nullopt);
    EXPECT_EQ(form->StartCheckVersion.Caption(), "None");
    EXPECT_EQ(StartCheckFontHeight(), c.fontHeightAfter);
    EXPECT_FALSE(ClearShown());
    EXPECT_TRUE(SetShown());
  }
}

// The entry cannot be removed: Clear reports it, and the display stays as it
// was (Clear still offered).
TEST_F(StartupCheckTest, ClearThatFailsReportsAndKeepsTheDisplay) {
  struct Case {
    const char* name;
    // The guard keeps the folder read-only; it is dropped when the inner scope ends, so the
    // sandbox can be removed again.
    std::function<std::unique_ptr<ReadOnly>(WindowFixture&)> arrange;  // lasts until Clear is done
  };
  const Case cases[] = {
      {"read-only autostart folder",
       [](WindowFixture& f) {
         f.WriteEntry(f.MakeExecutable("bin/qvrload", Held) + "  StartupCheck");
         return std::make_unique<ReadOnly>(f.sandbox.AutostartDir());
       }},
      // Not a file at all, so not a string either.
      {"entry that is a folder",
       [](WindowFixture& f) {
         std::filesystem::create_directories(f.sandbox.EntryFile());
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sandbox.SystemConfig());
    // Boxes are cleared so that each case's check sees only its own single box.
    boxes.clear();
    HoldImage(Held);
    form->StartCheckVersion.SetCaption("before");
    form->StartClearButton.Show();
    form->StartSetButton.Hide();
    {
      const auto readOnly = c.arrange(*this);
      form->StartClearButtonClick();
    }
    EXPECT_EQ(boxes, (std::vector<Box>{{"Cannot clear registry key", "Error", 0}}));
    // The entry is still there after a failed Clear, and a folder in its place is not removed
    // either.
    EXPECT_TRUE(std::filesystem::exists(sandbox.EntryFile()));
    EXPECT_EQ(form->StartCheckVersion.Caption(), "before");
    EXPECT_TRUE(ClearShown());
    EXPECT_FALSE(SetShown());
  }
}

}  // namespace
}  // namespace qvr::test
