/*
 * Each settings test starts with the image buffer reset, the run-mode flags cleared and message
 * boxes sent to a responder that records them in `boxes` and answers OK; only then is the form
 * built. Teardown runs the other way round, destroying the form before removing the responder. The
 * helpers build images with the image tool, and WriteEntry and EntryText write and read the value
 * "QVR Load Check" under the machine-wide Run key.
 */
#include "tests/settings/window_fixture.h"

#include <algorithm>
#include <filesystem>

#include "app/run_mode.h"
#include "image/firmware_image.h"
#include "platform/message_box.h"
#include "platform/registry.h"

namespace qvr::test {

WindowFixture::WindowFixture() {
  ResetImage();
  CarriesImage = false;
  ProgramNow = false;
  AutoClose = false;
  // The responder captures `this`, so it must be removed before the fixture goes away, which the
  // destructor does.
  platform::SetMessageBoxResponder([this](const std::string& text, const std::string& caption, std::uint32_t flags) {
    boxes.push_back({text, caption, flags});
    return platform::IdOk;
  });
  // The form is made after the responder is set, so any box raised while it is built is recorded
  // rather than shown.
  form = std::make_unique<TTheForm>();
}

WindowFixture::~WindowFixture() {
  // The form is destroyed first so that boxes raised during its teardown still reach `boxes` while
  // the fixture is alive.
  form.reset();
  platform::SetMessageBoxResponder(nullptr);
}

void WindowFixture::HoldImage(const tool::ImageSpec& spec) {
  const std::vector<std::uint8_t> image = tool::MakeImage(spec);
  // A failed ASSERT returns from this function, leaving CarriesImage false and the version panels
  // as they were.
  ASSERT_FALSE(image.empty());
  tool::HoldImage(image);
  CarriesImage = true;
  ShowVersions(*form);
}

std::string WindowFixture::MakeExecutable(const std::string& name, const std::optional<tool::ImageSpec>& spec) {
  const std::string path = sandbox.Root() + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string program = path + ".program";
  // The program body is written to a `.program` side file so that PackImage can read it and write
  // the packed result to `path`.
  WriteWholeFile(program, std::string(5000, '\x7F') + "the program's own bytes");
  if (!spec) {
    std::filesystem::rename(program, path);
    return path;
  }
  // PackImage reports no error as nullopt; EXPECT rather than ASSERT means the path is still
  // returned when packing fails.
  EXPECT_EQ(tool::PackImage(program, tool::MakeImage(*spec), ApplicationRecordOffset, path), std::nullopt);
  std::filesystem::remove(program);
  return path;
}

void WindowFixture::WriteEntry(const std::string& text) {
  sandbox.MakeAutostartDir();
  platform::TRegistry reg(platform::KeyWrite, platform::RootKey::LocalMachine);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false));
  reg.WriteString("QVR Load Check", text);
}

std::optional<std::string> WindowFixture::EntryText() const {
  platform::TRegistry reg(platform::KeyRead, platform::RootKey::LocalMachine);
  // A missing key and a missing value both count as no entry.
  if (!reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false) || !reg.ValueExists("QVR Load Check")) {
    return std::nullopt;
  }
  return reg.ReadString("QVR Load Check");
}

int WindowFixture::StartCheckFontHeight() const { return form->StartCheckVersion.FontHeight(); }
bool WindowFixture::SetShown() const { return form->StartSetButton.Visible(); }
bool WindowFixture::ClearShown() const { return form->StartClearButton.Visible(); }

}  // namespace qvr::test
