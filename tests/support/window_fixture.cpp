/*
 * Builds the process-wide state that a loader window expects and takes it down again for each
 * test. The constructor resets the run-mode flags, the image buffer and the signature, and
 * installs a message-box responder that records each box and answers OK. It points TheCard at a 4
 * KB array inside the fixture that holds the magic, area B at 0x800 and card state 1, and makes a
 * fresh form. The destructor undoes each step so that the next test starts as at program start.
 */
#include "tests/support/window_fixture.h"

#include <algorithm>
#include <filesystem>

#include "app/run_mode.h"
#include "app/window/settings.h"
#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "platform/message_box.h"
#include "programming/run_engine.h"

namespace qvr::test {

WindowFixture::WindowFixture() {
  ProgramNow = AutoClose = CarriesImage = false;
  FullHeight = 0;
  ExitCountdown = 10;
  ResetImage();
  TheImageSignature = {};
  // The lambda captures this, so the destructor must remove it before the fixture goes.
  platform::SetMessageBoxResponder([this](const std::string& text, const std::string& caption, std::uint32_t flags) {
    boxes.push_back({text, caption, flags});
    return platform::IdOk;
  });
  // card_ holds 1024 words, which is 4096 bytes; SetCardWord indexes by offset / 4, so offset
  // 0x800 is word 512.
  TheCard.Base = reinterpret_cast<std::uint8_t*>(card_.data());
  TheCard.MappedSize = sizeof card_;
  SetCardWord(InterfaceHeader::Magic, ImageMagic);
  SetCardWord(InterfaceHeader::AreaBOffset, 0x800);
  // The header word and TheCard's own field are set separately and kept equal.
  TheCard.AreaBOffset = 0x800;
  SetCardWord(InterfaceHeader::CardState, 1);
  // This form is neither made current in TheForm nor given FormCreate; Create does both.
  form = std::make_unique<TTheForm>();
}

WindowFixture::~WindowFixture() {
  // The run goes before the window, and the next test starts without one.
  TheRun = ProgrammingRun{};
  form.reset();
  // TheForm still points into the form just destroyed, so it is cleared here.
  TheForm = nullptr;
  TheImageSignature = {};
  TheCard.Base = nullptr;
  TheCard.MappedSize = 0;
  TheCard.AreaBOffset = 0;
  platform::SetMessageBoxResponder(nullptr);
}

TTheForm& WindowFixture::Create(const RunSettings& settings) {
  // The old window goes before the new one is built, so only one exists at a time.
  form.reset();
  form = std::make_unique<TTheForm>();
  form->ProgrammingSettings = settings;
  // TheForm is set before FormCreate, so code that reaches the window through TheForm during
  // creation finds this one.
  TheForm = form.get();
  form->FormCreate();
  return *form;
}

void WindowFixture::PutRecord(std::uint32_t offset, std::uint8_t status, std::uint8_t major, std::uint8_t minor,
                              std::uint8_t patch, const std::string& date, const std::string& time) {
  auto* record = TheImage.Data.data() + offset;
  record[ImageRecord::Status] = status;
  record[ImageRecord::Major] = major;
  record[ImageRecord::Minor] = minor;
  record[ImageRecord::Patch] = patch;
  // Zeroes 2 * TextFieldSize bytes from Date, so date and time strings shorter than their fields
  // end in zeros.
  std::fill_n(record + ImageRecord::Date, 2 * ImageRecord::TextFieldSize, 0);
  std::copy(date.begin(), date.end(), record + ImageRecord::Date);
  std::copy(time.begin(), time.end(), record + ImageRecord::Time);
  TheImage.CurrentRecord = offset;
}

void WindowFixture::HoldImage(const tool::ImageSpec& spec) {
  const std::vector<std::uint8_t> image = tool::MakeImage(spec);
  // An empty image returns from this method only, leaving CarriesImage false and the panels as
  // they were.
  ASSERT_FALSE(image.empty());
  tool::HoldImage(image);
  CarriesImage = true;
  ShowVersions(*form);
}

std::string WindowFixture::MakeExecutable(const std::string& name, const std::optional<tool::ImageSpec>& spec) {
  const std::string path = sandbox.Root() + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string program = path + ".program";
  // The body is 5000 bytes of 0x7F followed by a text; without a spec it is only renamed into
  // place.
  WriteWholeFile(program, std::string(5000, '\x7F') + "the program's own bytes");
  if (!spec) {
    std::filesystem::rename(program, path);
    return path;
  }
  // PackImage returns no error on success; it writes the program with the image at
  // ApplicationRecordOffset to path, after which the side file is removed.
  EXPECT_EQ(tool::PackImage(program, tool::MakeImage(*spec), ApplicationRecordOffset, path), std::nullopt);
  std::filesystem::remove(program);
  return path;
}

void WindowFixture::WriteEntry(const std::string& text) {
  sandbox.MakeAutostartDir();
  EXPECT_EQ(SetStartupEntry(text), std::nullopt);
}

std::optional<std::string> WindowFixture::EntryText() const {
  const StoredText entry = ReadStartupEntry();
  EXPECT_EQ(entry.error, std::nullopt);
  return entry.text;
}

// These read the form's widgets directly, so they need the form that Create or the constructor
// made.
int WindowFixture::StartCheckFontHeight() const { return form->StartCheckVersion.FontHeight(); }
bool WindowFixture::SetShown() const { return form->StartSetButton.Visible(); }
bool WindowFixture::ClearShown() const { return form->StartClearButton.Visible(); }

}  // namespace qvr::test
