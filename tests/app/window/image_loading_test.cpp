/*
 * Tests loading firmware images through the window. Each test drives the form's Load and Browse
 * handlers through the fixture, then checks four things: the message boxes collected in `boxes`,
 * the panel captions read by Shown, the global TheImage, and the remembered name in the settings
 * file. For failing loads, the expected text comes from running the loader itself on a scratch
 * image (LoaderMessage), so the window must report the loader's exact words. Signature tests point
 * QVR_CONFIG_DIR at a folder of trusted keys through MachineConfig. Browse tests act inside the
 * modal open dialog from a zero-delay timer.
 */
#include <QApplication>
#include <QCheckBox>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/run_mode.h"
#include "app/window/qt/native.h"
#include "app/window/settings.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "tests/support/environment.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/window_fixture.h"

namespace qvr::test {
namespace {

constexpr std::uint32_t LoadBoxFlags = 0x00200000;

// The seed is derived from the version digits, so each version gets its own; 2.1.7 gives 2*100 +
// 1*10 + 7 = 217.
tool::ImageSpec Spec(std::uint8_t major, std::uint8_t minor, std::uint8_t patch, const char* date = "Dec 11 2026") {
  tool::ImageSpec spec;
  spec.major = major;
  spec.minor = minor;
  spec.patch = patch;
  spec.date = date;
  spec.seed = major * 100u + minor * 10u + patch;
  return spec;
}

// The three panel captions compared as one value; PrintTo lets gtest print them when a comparison
// fails.
struct Panels {
  std::string version, status, compiled;
  bool operator==(const Panels&) const = default;
  friend void PrintTo(const Panels& p, std::ostream* out) {
    *out << '{' << p.version << ", " << p.status << ", " << p.compiled << '}';
  }
};

class ImageLoadingTest : public WindowFixture {
 protected:
  // Every test starts with 1.0.0 from Jan 02 2020 held and shown, so a load that must change
  // nothing has something to keep.
  ImageLoadingTest() { HoldImage(Spec(1, 0, 0, "Jan 02 2020")); }

  Panels Shown() const { return {form->Version.Caption(), form->Status.Caption(), form->Compiled.Caption()}; }

  // The image equals `expected` in its bytes, its loaded length and its current record.
  void ExpectImageIs(const FirmwareImage& expected) const {
    EXPECT_TRUE(TheImage.Data == expected.Data);
    EXPECT_EQ(TheImage.LoadedLength, expected.LoadedLength);
    EXPECT_EQ(TheImage.CurrentRecord, expected.CurrentRecord);
  }

  // Any error reading the settings fails the test; nullopt means no name is stored.
  std::optional<std::string> Remembered() const {
    const StoredText remembered = ReadRememberedFile();
    EXPECT_EQ(remembered.error, std::nullopt);
    return remembered.text;
  }

  // Creates any folders in `name` first, so names such as "images/fw 2.1.7.q37" work; returns the
  // full path for Load.
  std::string SRecordFile(const std::string& name, const tool::ImageSpec& spec) const {
    const std::string path = sandbox.Root() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(tool::WriteSRecordFile(path, spec), std::nullopt);
    return path;
  }

  // Does what the user does: types the name into the field, then presses Load.
  void Load(const std::string& fileName) {
    form->FileName.SetText(fileName);
    form->LoadButtonClick();
  }
};

// The loader's message for `fileName`, found on a scratch copy of the image.
std::string LoaderMessage(const std::string& fileName) {
  // The held image is saved and then cleared, so the loader starts empty. It is restored
  // afterwards, so asking for the message leaves the test's state as it was. A load that gives no
  // message yields an empty string.
  const auto saved = std::make_unique<FirmwareImage>(TheImage);
  ClearImage();
  const std::string message = LoadSRecordFile(fileName).value_or("");
  TheImage = *saved;
  return message;
}

// Whatever makes a load fail, the held image, its length, its record and the
// panels stay exactly as they were, and no name is remembered.
TEST_F(ImageLoadingTest, FailedLoadKeepsTheHeldImage) {
  const std::string good = tool::ToSRecords(tool::MakeImage(Spec(2, 0, 0)));
  // Index just past the first newline at or after the middle, so both halves split on a record
  // boundary.
  const std::size_t half = good.find('\n', good.size() / 2) + 1;
  std::string badChecksum = good.substr(0, half);
  // Copies the record after `half` without its final two characters, adds "00", and ends the file
  // there.
  badChecksum += good.substr(half, good.find('\n', half) - half - 2) + "00\n";  // last record byte wrong
  struct Case {
    const char* name;
    std::function<std::string(ImageLoadingTest&)> fileName;
  };
  const Case cases[] = {
      {"empty name", [](ImageLoadingTest&) { return std::string(); }},
      {"missing file", [](ImageLoadingTest& t) { return t.sandbox.Root() + "/missing.q37"; }},
      {"not an S-record after good lines",
       [&](ImageLoadingTest& t) {
         const std::string path = t.sandbox.Root() + "/garbage.q37";
         WriteWholeFile(path, good.substr(0, half) + "this is no record\n" + good.substr(half));
         return path;
       }},
      {"checksum failure after good lines",
       [&](ImageLoadingTest& t) {
         const std::string path = t.sandbox.Root() + "/checksum.q37";
         WriteWholeFile(path, badChecksum);
         return path;
       }},
  };
  // Taken once before all cases, because every case must leave the image exactly as it was.
  const auto held = std::make_unique<FirmwareImage>(TheImage);
  const Panels panels = Shown();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    const std::string fileName = c.fileName(*this);
    const std::string message = LoaderMessage(fileName);
    // A name the loader accepted would not test a failure at all.
    ASSERT_FALSE(message.empty());

    Load(fileName);
    // Exactly one box, whose text is the loader's own message.
    EXPECT_EQ(boxes, (std::vector<Box>{{message, "Load Error", LoadBoxFlags}}));
    ExpectImageIs(*held);
    EXPECT_EQ(Shown(), panels);
    EXPECT_EQ(Remembered(), std::nullopt);
  }
}

TEST_F(ImageLoadingTest, FileWithoutAnImageRecordIsHeldButNotShown) {
  const std::string path = sandbox.Root() + "/no-record.q37";
  // Sixteen bytes at 0x100 over the cleared pattern, and nothing at 0x8000.
  std::vector<std::uint8_t> bytes(0x110, 0xFF);
  bytes[0] = 0x00;
  for (std::uint8_t i = 0; i < 16; ++i) bytes[0x100 + i] = i;
  WriteWholeFile(path, tool::ToSRecords(bytes));
  const Panels before = Shown();

  // The bytes are taken on (length 0x110, 0x0F at 0x10F) and the name is remembered. Only the
  // compiled panel changes, despite the Image Error box.
  Load(path);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Image Error");
  EXPECT_EQ(boxes[0].flags, LoadBoxFlags);
  EXPECT_FALSE(boxes[0].text.empty());
  EXPECT_EQ(Shown(), (Panels{before.version, before.status, "No Image Information"}));
  EXPECT_EQ(TheImage.CurrentRecord, ApplicationRecordOffset);
  EXPECT_EQ(TheImage.LoadedLength, 0x110u);
  EXPECT_EQ(TheImage.Data[0x100], 0x00);
  EXPECT_EQ(TheImage.Data[0x10F], 0x0F);
  EXPECT_EQ(Remembered(), path);
}

TEST_F(ImageLoadingTest, ValidFileIsShownRememberedAndOfferedAtTheNextCreation) {
  const std::string path = SRecordFile("images/fw 2.1.7.q37", Spec(2, 1, 7, "Mar 04 2027"));
  Load(path);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  // A good load shows the version, the release status and the compiled date and time.
  EXPECT_EQ(Shown(), (Panels{"2.1.7", "Full Release", "on  Mar 04 2027  at  12:00:00\n"}));
  const std::vector<std::uint8_t> expected = tool::MakeImage(Spec(2, 1, 7, "Mar 04 2027"));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), TheImage.Data.begin()));
  EXPECT_EQ(TheImage.LoadedLength, expected.size());
  EXPECT_EQ(TheImage.CurrentRecord, ApplicationRecordOffset);
  EXPECT_EQ(Remembered(), path);

  // A fresh form's creation reads the remembered name back into its field, space included.
  TTheForm next;
  next.FormCreate();
  EXPECT_EQ(next.FileName.Text(), path);
}

// The name cannot be written: the failure is reported with the settings file
// and the reason, and the new image is still taken on and shown. A settings
// file that cannot be parsed is not written back (it would lose the lines
// that do not parse), and stays as it was.
TEST_F(ImageLoadingTest, NameThatCannotBeRememberedIsReportedAndTheLoadCompletes) {
  // The third line is no setting, which makes parsing fail. The final check compares the file
  // against this text to prove it was never rewritten.
  const std::string unparseable = "[General]\nFile=/old.q37\nnot a setting\n[Kept]\nvalue=2\n";
  struct Case {
    const char* name;
    std::function<std::string(ImageLoadingTest&)> arrange;  // gives the settings file
    const char* reason;
  };
  const Case cases[] = {
      {"settings file that cannot be parsed",
       [&](ImageLoadingTest& t) {
         WriteWholeFile(t.sandbox.SettingsFile(), unparseable);
         return t.sandbox.SettingsFile();
       },
       "the file cannot be parsed"},
      // Last: the settings folder stays blocked.
      {"nothing can be created",
       [](ImageLoadingTest& t) {
         t.sandbox.BlockConfigHome();
         // The expected settings path passes through plain-file, and the expected reason is Not a
         // directory.
         return t.sandbox.Root() + "/plain-file/config/Marrowfield/Tallyburn.conf";
       },
       "Not a directory"},
  };
  const std::string path = SRecordFile("fw.q37", Spec(3, 0, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    // Holding 1.0.0 again makes the load of 3.0.1 a visible change in each case.
    HoldImage(Spec(1, 0, 0, "Jan 02 2020"));
    const std::string settingsFile = c.arrange(*this);
    FetchRememberedFileName(*form);  // the window's creation reads the file first
    Load(path);
    // The write failure comes in a box with caption "Error" and flags 0, unlike the load boxes.
    EXPECT_EQ(boxes, (std::vector<Box>{{"Cannot write \"File\" to " + settingsFile + ": " + c.reason, "Error", 0}}));
    EXPECT_EQ(Shown(), (Panels{"3.0.1", "Full Release", "on  Dec 11 2026  at  12:00:00\n"}));
    EXPECT_EQ(TheImage.CurrentRecord, ApplicationRecordOffset);
  }
  // Checked after both cases: the unparseable text is still byte for byte what was written.
  EXPECT_EQ(ReadWholeFile(sandbox.SettingsFile()), unparseable);
}

// QVR_CONFIG_DIR pointed at `folder` for the life of the object.
class MachineConfig {
 public:
  // Any previous value is kept so the destructor can restore it, or unset the variable if there
  // was none.
  explicit MachineConfig(const std::string& folder) {
    if (const char* was = std::getenv("QVR_CONFIG_DIR")) was_ = was;
    SetVariable("QVR_CONFIG_DIR", folder);
  }
  ~MachineConfig() {
    if (was_) {
      SetVariable("QVR_CONFIG_DIR", *was_);
    } else {
      UnsetVariable("QVR_CONFIG_DIR");
    }
  }
  // Copying is deleted so the variable is restored only once.
  MachineConfig(const MachineConfig&) = delete;
  MachineConfig& operator=(const MachineConfig&) = delete;

 private:
  std::optional<std::string> was_;
};

// Each load shows the verdict on its own file's signature beside the
// version: files signed by Debian's minisign with a key this machine trusts
// and with another, unsigned, changed after signing, with a signature file
// that is not one. A load that fails keeps what was shown; a file that fails
// validation is held, and its verdict shown.
TEST_F(ImageLoadingTest, EachLoadShowsItsOwnSignature) {
  const std::string config = sandbox.Root() + "/machine";
  std::filesystem::create_directories(config + "/trusted-keys");
  MinisignKey trusted = MakeMinisignKey(config + "/trusted-keys", "firmware", "Firmware team");
  const MinisignKey stranger = MakeMinisignKey(sandbox.Root(), "stranger", "Someone else");
  // Only public keys among the trusted ones.
  std::filesystem::rename(trusted.secretKeyFile, sandbox.Root() + "/firmware.key");
  trusted.secretKeyFile = sandbox.Root() + "/firmware.key";
  // Lives to the end of the test, so every load reads keys from `config`.
  const MachineConfig machine(config);

  const std::string noRecord = sandbox.Root() + "/no-record.q37";
  // 0x110 bytes of 0x5A and no image record, yet signed by the trusted key, so its verdict is
  // "signed".
  WriteWholeFile(noRecord, tool::ToSRecords(std::vector<std::uint8_t>(0x110, 0x5A)));
  SignWithMinisign(trusted, noRecord, "no record");

  const std::string signedFile = SRecordFile("signed.q37", Spec(2, 0, 1));
  SignWithMinisign(trusted, signedFile, "release 2.0.1");
  const std::string unsignedFile = SRecordFile("unsigned.q37", Spec(2, 0, 2));
  const std::string strangers = SRecordFile("strangers.q37", Spec(2, 0, 3));
  SignWithMinisign(stranger, strangers, "not ours");
  const std::string changed = SRecordFile("changed.q37", Spec(2, 0, 4));
  SignWithMinisign(trusted, changed, "release 2.0.4");
  // Overwrites the file signed as 2.0.4 with 2.0.5, so the signature no longer matches and the
  // version shown is 2.0.5.
  SRecordFile("changed.q37", Spec(2, 0, 5));
  const std::string unreadable = SRecordFile("unreadable.q37", Spec(2, 0, 6));
  // A signature file beside the image that holds no signature.
  WriteWholeFile(unreadable + ".minisig", "untrusted comment: nothing\nnot a signature\n");

  const std::string signedHint = "signed by a trusted key\nkey: Firmware team\ntrusted comment: release 2.0.1";
  struct Row {
    const char* name;
    std::string file;
    const char* word;
    std::string hint;
    const char* version;
    const char* box;  // the caption of the load's box; nullptr: none
  };
  // Rows run in order, and later ones rely on what earlier ones left shown. The failed load keeps
  // the unreadable verdict and 2.0.6 from the row before. The no-record row shows its own verdict
  // but keeps 2.0.6. The last row shows 2.0.1 signed again after all that.
  const Row rows[] = {
      {"signed by a trusted key", signedFile, "signed", signedHint, "2.0.1", nullptr},
      {"unsigned", unsignedFile, "unsigned", "no signature", "2.0.2", nullptr},
      {"signed by another key", strangers, "unknown_key", "signed by a key that this machine does not trust", "2.0.3",
       nullptr},
      {"changed after signing", changed, "bad_signature", "bad signature", "2.0.5", nullptr},
      {"not a signature", unreadable, "unreadable_signature", "unreadable signature", "2.0.6", nullptr},
      {"a load that fails", sandbox.Root() + "/missing.q37", "unreadable_signature", "unreadable signature", "2.0.6",
       "Load Error"},
      {"signed, but no image record", noRecord, "signed",
       "signed by a trusted key\nkey: Firmware team\ntrusted comment: no record", "2.0.6", "Image Error"},
      {"signed again", signedFile, "signed", signedHint, "2.0.1", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boxes.clear();
    Load(row.file);
    EXPECT_EQ(form->Signature.Caption(), row.word);
    EXPECT_EQ(form->Signature.Hint(), row.hint);
    // The hint must also reach the Qt widget's tool tip.
    EXPECT_EQ(qt::Widget(form->Signature)->toolTip().toStdString(), row.hint);
    EXPECT_EQ(form->Version.Caption(), row.version);
    if (row.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, row.box);
    } else {
      // front() is streamed only when the expectation fails, which is exactly when a box exists.
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
  }
}

TEST_F(ImageLoadingTest, RememberedNameAtCreation) {
  struct Case {
    const char* name;
    std::optional<std::string> settingsFile;  // none: no settings key
    std::string expected;
  };
  // Without a settings file the typed text stays. A file without the key clears the field, and a
  // stored name replaces it.
  const Case cases[] = {
      {"no key", std::nullopt, "typed before"},
      {"key without the value", "[General]\nOther=1\n", ""},
      {"remembered name", "[General]\nFile=/srv/images/fw.q37\n", "/srv/images/fw.q37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no settings folder at all.
    std::filesystem::remove_all(sandbox.ConfigHome());
    if (c.settingsFile) WriteWholeFile(sandbox.SettingsFile(), *c.settingsFile);
    TTheForm next;
    next.FileName.SetText("typed before");
    FetchRememberedFileName(next);
    EXPECT_EQ(next.FileName.Text(), c.expected);
    EXPECT_EQ(qt::Widget(next.FileName)->text().toStdString(), c.expected);
    // Reading the name never creates the settings file.
    EXPECT_EQ(std::filesystem::exists(sandbox.SettingsFile()), c.settingsFile.has_value());
  }
  // A byte array where a string is expected is reported as an error naming the key.
  WriteWholeFile(sandbox.SettingsFile(), "[General]\nFile=@ByteArray(/srv/fw.q37)\n");
  EXPECT_EQ(FetchRememberedFileName(*form), "Invalid data type for \"File\" (not a string)");
}

// Runs the open dialog with `drive` acting in it as the user.
void Browse(TTheForm& form, std::function<void(QFileDialog&)> drive) {
  bool driven = false;
  // The zero-delay timer fires inside the event loop that the open dialog runs while
  // BrowseButtonClick waits.
  QTimer::singleShot(0, qt::Widget(form), [&] {
    driven = true;
    drive(qt::Dialog(form.OpenDialog));
  });
  form.BrowseButtonClick();
  // Fails if the dialog never ran its event loop, so `drive` never acted.
  EXPECT_TRUE(driven);
}

TEST_F(ImageLoadingTest, BrowseTakesTheConfirmedNameAndLoadsNothing) {
  const std::string start = SRecordFile("images/start.q37", Spec(2, 0, 0));
  form->FileName.SetText(start);
  const auto held = std::make_unique<FirmwareImage>(TheImage);

  // The dialog opens on the name already in the field.
  Browse(*form, [&](QFileDialog& dialog) {
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.selectedFiles().join('|').toStdString(), start);
    auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(typed, nullptr);
    // The name box has the focus in the active dialog, as for a person typing.
    QApplication::setActiveWindow(&dialog);
    typed->setFocus();
    ASSERT_TRUE(typed->hasFocus());
    typed->setText(QStringLiteral("not there yet.q37"));
    static_cast<QDialog&>(dialog).accept();  // as the Open button does
  });
  // The typed name resolves against the dialog's folder, that of the start file. It is taken even
  // though no such file exists.
  const std::string chosen = sandbox.Root() + "/images/not there yet.q37";
  EXPECT_EQ(form->FileName.Text(), chosen);
  // Browsing only fills the field; the held image is untouched.
  ExpectImageIs(*held);
  EXPECT_TRUE(boxes.empty());

  form->LoadButtonClick();
  // Loading the chosen name then fails with a box that names the full path.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Load Error");
  EXPECT_NE(boxes[0].text.find(chosen), std::string::npos) << boxes[0];
}

// Qt's own dialog as the user sees it: the read-only check box is shown and
// ticked, and the title is the dialog's default one.
TEST_F(ImageLoadingTest, OpenDialogShowsTheReadOnlyBoxTickedAndNoTitleOfItsOwn) {
  // A plain non-native dialog gives Qt's default title to compare with.
  QFileDialog untitled;
  untitled.setOption(QFileDialog::DontUseNativeDialog, true);
  struct CheckBox {
    bool shown, ticked, inside;
    bool operator==(const CheckBox&) const = default;
  };
  bool ownDialog = false;
  QString title;
  std::vector<CheckBox> checkBoxes;
  Browse(*form, [&](QFileDialog& dialog) {
    ownDialog = dialog.testOption(QFileDialog::DontUseNativeDialog);
    title = dialog.windowTitle();
    for (const QCheckBox* box : dialog.findChildren<QCheckBox*>())
      checkBoxes.push_back({box->isVisible(), box->isChecked(), dialog.rect().contains(box->geometry())});
    dialog.reject();
  });
  EXPECT_TRUE(ownDialog);
  EXPECT_EQ(title, untitled.windowTitle());
  // Exactly one check box, visible, ticked and within the dialog's bounds.
  EXPECT_TRUE(checkBoxes == (std::vector<CheckBox>{{true, true, true}}));
}

TEST_F(ImageLoadingTest, BrowseCancelledChangesNothing) {
  const std::string start = SRecordFile("images/start.q37", Spec(2, 0, 0));
  form->FileName.SetText(start);
  // A name typed and then cancelled must not reach the form's field.
  Browse(*form, [](QFileDialog& dialog) {
    dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("other.q37"));
    dialog.reject();
  });
  EXPECT_EQ(form->FileName.Text(), start);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace qvr::test
