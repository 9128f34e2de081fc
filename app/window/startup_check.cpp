// The startup check: the log-on entry that runs this executable with a
// parameter, the Set and Clear buttons that write and delete it, and the
// display of the image that the present entry would check.
#include <optional>
#include <string>

#include "app/run_mode.h"
#include "app/window/main_form.h"
#include "app/window/settings.h"
#include "image/carried_image.h"
#include "image/firmware_image.h"
#include "platform/executable_path.h"
#include "platform/message_box.h"
#include "platform/startup_path.h"

namespace qvr {
namespace {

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

// Set and Clear show and hide each other as the entry changes: the focus of
// the pressed button stays with it while it is shown, else goes to its
// partner, else to the page control.
void KeepStartupFocus(TTheForm& form, bool hadFocus, TButton& pressed, TButton& partner) {
  if (!hadFocus) return;
  if (pressed.Visible()) {
    pressed.SetFocus();
  } else if (partner.Visible()) {
    partner.SetFocus();
  } else {
    form.PageControl.SetFocus();
  }
}

void ReportSetFailed() { platform::ShowMessageBox("Cannot set registry key", "Error", platform::MbOk); }
void ReportClearFailed() { platform::ShowMessageBox("Cannot clear registry key", "Error", platform::MbOk); }

}  // namespace

std::optional<std::string> ShowStartupCheck(TTheForm& form) {
  form.StartSetButton.SetVisible(CarriesImage);
  const StoredText entry = ReadStartupEntry();
  if (!entry.text && !entry.error) {
    form.StartCheckVersion.SetCaption("None");
    form.StartClearButton.Hide();
    return std::nullopt;
  }
  form.StartClearButton.Show();  // so that any entry can be removed
  if (!entry.text) {
    // Not a command line: said as such, never as the check of some image.
    form.StartCheckVersion.SetFontHeight(SmallFontHeight);
    form.StartCheckVersion.SetCaption(std::string("Cannot read <") + StartupEntryName + ">");
    return entry.error;
  }

  const RegisteredImage image = DescribeRegisteredImage(platform::RegisteredExecutablePath(*entry.text));
  if (image.version && TheImage.CurrentRecord && CarriesImage) {
    form.StartSetButton.SetVisible(*image.version != RecordVersionAt(*TheImage.CurrentRecord));
  }
  form.StartCheckVersion.SetFontHeight(image.fontHeight);
  form.StartCheckVersion.SetCaption(image.text);
  return std::nullopt;
}

// The display is refreshed only after the entry is written.
void TTheForm::StartSetButtonClick() {
  const bool hadFocus = StartSetButton.Focused();
  const std::string commandLine = platform::OwnExecutablePath() + "  " + StartupEntryParameter;
  if (SetStartupEntry(commandLine) || ShowStartupCheck(*this)) ReportSetFailed();
  KeepStartupFocus(*this, hadFocus, StartSetButton, StartClearButton);
}

// An entry that cannot be removed is reported like a failed Set, with the
// display left as it is.
void TTheForm::StartClearButtonClick() {
  const bool hadFocus = StartClearButton.Focused();
  if (ClearStartupEntry()) {
    ReportClearFailed();
    return;
  }
  StartClearButton.Hide();
  if (ShowStartupCheck(*this)) ReportClearFailed();
  KeepStartupFocus(*this, hadFocus, StartClearButton, StartSetButton);
}

}  // namespace qvr
