// Loading an image from an S-record file: choosing the file, loading it in
// place of the held image, remembering its name for the current user, and
// putting that name back when the window is created.
#include <memory>
#include <string>
#include <vector>

#include "app/window/main_form.h"
#include "app/window/settings.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "image/srecord.h"
#include "image/validate.h"
#include "platform/message_box.h"
#include "programming/run_engine.h"

namespace qvr {
namespace {

constexpr std::uint32_t LoadBoxFlags = platform::MbServiceNotification;

}  // namespace

std::optional<std::string> FetchRememberedFileName(TTheForm& form) {
  const StoredText remembered = ReadRememberedFile();
  if (remembered.text) form.FileName.SetText(*remembered.text);
  return remembered.error;
}

void TTheForm::BrowseButtonClick() {
  OpenDialog.SetFileName(FileName.Text());
  if (OpenDialog.Execute()) FileName.SetText(OpenDialog.FileName());
}

void TTheForm::LoadButtonClick() {
  // A programming run reads Data until it is over.
  if (RunUnderWay()) return;
  const std::string fileName = FileName.Text();

  // The file is loaded over the held image, which is put back whole when the
  // load fails, so that the Program button never sends a half-loaded buffer
  // and the panels keep describing what is held.
  const auto held = std::make_unique<FirmwareImage>(TheImage);
  TheImage.LoadedLength = 0;
  ClearImage();
  if (auto message = LoadSRecordFile(fileName)) {
    TheImage = *held;
    platform::ShowMessageBox(*message, "Load Error", LoadBoxFlags);
    return;
  }

  // The new image is held from here on, with the signature beside its file;
  // a name that cannot be remembered is reported, and the panels still
  // follow the new image.
  std::vector<std::string> keyProblems;
  TheImageSignature = CheckMachineSignature(fileName, keyProblems);
  if (auto problem = WriteRememberedFile(fileName)) platform::ShowMessageBox(*problem, "Error", platform::MbOk);

  TheImage.CurrentRecord = ApplicationRecordOffset;
  if (auto message = ValidateImage()) {
    platform::ShowMessageBox(*message, "Image Error", LoadBoxFlags);
    Compiled.SetCaption("No Image Information");
    // What the Program button would send is this file: its signature is
    // shown even so.
    ShowSignature(*this);
    return;
  }
  ShowVersions(*this);
}

}  // namespace qvr
