// The startup check: the log-on entry that runs this executable with a
// parameter, the Set and Clear buttons that write and delete it, and the
// display of the image that the present entry would check.
#include <optional>
#include <string>

#include "app/run_mode.h"
#include "app/window/main_form.h"
#include "image/carried_image.h"
#include "image/firmware_image.h"
#include "platform/executable_path.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/startup_path.h"

namespace qvr {
namespace {

constexpr const char* RunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* EntryName = "QVR Load Check";
constexpr const char* EntryParameter = "  StartupCheck";

constexpr int SmallFontHeight = 11;  // 8 point
constexpr int LargeFontHeight = 13;  // 10 point

// What the entry's executable carries, as the display shows it.
struct RegisteredImage {
  std::string text;
  int fontHeight = SmallFontHeight;
  std::optional<RecordVersion> version;
};

RegisteredImage DescribeRegisteredImage(const std::string& path) {
  const CarriedRecord carried = ReadCarriedRecord(path);
  if (!carried.opened) return {"Cannot open <" + path + ">", SmallFontHeight, {}};
  // A trailer whose record cannot be read whole shows as a file without an
  // image: nothing is shown that was not read from the file.
  if (!carried.hasTrailer || !carried.version) {
    return {"Invalid file - <" + path + ">", SmallFontHeight, {}};
  }
  return {RegisteredImageText(*carried.version), LargeFontHeight, carried.version};
}

// Whether the entry is there, as a fresh reading of the key finds it.
bool EntryRegistered() {
  platform::TRegistry reg(platform::KeyRead, platform::RootKey::LocalMachine);
  return reg.OpenKey(RunKey, false) && reg.ValueExists(EntryName);
}

void ReportClearFailed() { platform::ShowMessageBox("Cannot clear registry key", "Error", platform::MbOk); }

}  // namespace

void ShowStartupCheck(TTheForm& form) {
  std::optional<platform::TRegistry> reg(std::in_place, platform::KeyRead, platform::RootKey::LocalMachine);
  form.StartSetButton.SetVisible(CarriesImage);
  if (!reg->OpenKey(RunKey, false) || !reg->ValueExists(EntryName)) {
    form.StartCheckVersion.SetCaption("None");
    form.StartClearButton.Hide();
    return;
  }
  form.StartClearButton.Show();  // so that any entry can be removed
  std::string entry;
  try {
    entry = reg->ReadString(EntryName);
  } catch (const platform::ERegistryException&) {
    // Not a string: said as such, never as the check of some image.
    form.StartCheckVersion.SetFontHeight(SmallFontHeight);
    form.StartCheckVersion.SetCaption(std::string("Cannot read <") + EntryName + ">");
    throw;
  }
  reg.reset();  // the key is closed before any file is touched

  const RegisteredImage image = DescribeRegisteredImage(platform::RegisteredExecutablePath(entry));
  if (image.version && TheImage.CurrentRecord && CarriesImage) {
    form.StartSetButton.SetVisible(*image.version != RecordVersionAt(*TheImage.CurrentRecord));
  }
  form.StartCheckVersion.SetFontHeight(image.fontHeight);
  form.StartCheckVersion.SetCaption(image.text);
}

void TTheForm::StartSetButtonClick() {
  platform::TRegistry reg(platform::KeyWrite, platform::RootKey::LocalMachine);
  try {
    reg.OpenKey(RunKey, false);
    reg.WriteString(EntryName, platform::OwnExecutablePath() + EntryParameter);
    ShowStartupCheck(*this);
  } catch (const platform::ERegistryException&) {
    platform::ShowMessageBox("Cannot set registry key", "Error", platform::MbOk);
  }
}

void TTheForm::StartClearButtonClick() {
  platform::TRegistry reg(platform::KeyWrite, platform::RootKey::LocalMachine);
  try {
    reg.OpenKey(RunKey, false);
    // A deletion that the system refuses leaves the entry in place: reported
    // like a failed Set, with the display left as it is.
    if (!reg.DeleteValue(EntryName) && EntryRegistered()) {
      ReportClearFailed();
      return;
    }
    StartClearButton.Hide();
    ShowStartupCheck(*this);
  } catch (const platform::ERegistryException&) {
    ReportClearFailed();
  }
}

}  // namespace qvr
