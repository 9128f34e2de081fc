// Loading an image from an S-record file: choosing the file, loading it in
// place of the held image, remembering its name for the current user, and
// putting that name back when the window is created.
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <memory>

#include "app/window/main_form.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "image/validate.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "programming/run_engine.h"

namespace qvr {
namespace {

constexpr const char* SettingsKey = "Software\\Marrowfield\\Tallyburn";
constexpr const char* FileValue = "File";
constexpr std::uint32_t LoadBoxFlags = platform::MbServiceNotification;

// Remembers `fileName` for the next window; what went wrong, or nothing.
std::optional<std::string> RememberFileName(const std::string& fileName) {
  try {
    platform::TRegistry reg(platform::KeyWrite, platform::RootKey::CurrentUser);
    reg.OpenKey(SettingsKey, true);
    reg.WriteString(FileValue, fileName);
  } catch (const platform::ERegistryException& error) {
    return error.what();
  }
  return std::nullopt;
}

}  // namespace

void FetchRememberedFileName(TTheForm& form) {
  platform::TRegistry reg(platform::KeyRead, platform::RootKey::CurrentUser);
  if (reg.OpenKey(SettingsKey, false)) form.FileName->setText(QString::fromStdString(reg.ReadString(FileValue)));
}

QFileDialog& TOpenDialog::Dialog() {
  if (dialog_ != nullptr) return *dialog_;
  // Qt's own dialog, which can carry the read-only check box (shown, ticked
  // at first, and not read afterwards). No title of its own: the dialog shows
  // its default one.
  dialog_ = new QFileDialog(owner_);
  dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog_->setNameFilter(QStringLiteral("Firmware Image File (*.q37)"));
  dialog_->setFileMode(QFileDialog::AnyFile);
  dialog_->setAcceptMode(QFileDialog::AcceptOpen);
  dialog_->setOption(QFileDialog::ReadOnly, true);
  dialog_->setSizeGripEnabled(true);
  auto* readOnly = new QCheckBox(QStringLiteral("Open as &read-only"), dialog_);
  readOnly->setChecked(true);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog_->layout())) {
    grid->addWidget(readOnly, grid->rowCount(), 0, 1, grid->columnCount());
  }
  return *dialog_;
}

void TTheForm::BrowseButtonClick() {
  OpenDialog->selectFile(FileName->text());
  if (OpenDialog->exec() != QDialog::Accepted) return;
  const QStringList chosen = OpenDialog->selectedFiles();
  if (!chosen.isEmpty()) FileName->setText(chosen.first());
}

void TTheForm::LoadButtonClick() {
  // A programming run reads Data until it is over.
  if (RunUnderWay()) return;
  const std::string fileName = FileName->text().toStdString();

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

  // The new image is held from here on; a name that cannot be remembered is
  // reported, and the panels still follow the new image.
  if (auto problem = RememberFileName(fileName)) platform::ShowMessageBox(*problem, "Error", platform::MbOk);

  TheImage.CurrentRecord = ApplicationRecordOffset;
  if (auto message = ValidateImage()) {
    platform::ShowMessageBox(*message, "Image Error", LoadBoxFlags);
    Compiled->setText(QStringLiteral("No Image Information"));
    return;
  }
  ShowVersions(*this);
}

}  // namespace qvr
