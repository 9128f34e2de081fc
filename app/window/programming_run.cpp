// The window's side of a programming run: the Program button's checks, and
// the progress timer that steps the run (programming/run_engine.h) and shows
// what each step reports.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "app/run_mode.h"
#include "app/window/main_form.h"
#include "image/firmware_image.h"
#include "image/validate.h"
#include "platform/message_box.h"
#include "programming/run_engine.h"

namespace qvr {

namespace {

constexpr const char* ImageErrorCaption = "Image Error";

// A second run, or a new image, must wait until this run is over.
void AllowRunAndLoad(TTheForm& form, bool allowed) {
  // A disabled button passes its focus on, and the next in line is the file
  // name box, where one keystroke would overwrite the name: park the focus
  // on the page control, which no keystroke can change.
  const QWidget* focused = form.focusWidget();
  if (!allowed && (focused == form.ProgramButton || focused == form.LoadButton)) form.PageControl->setFocus();
  form.ProgramButton->setEnabled(allowed);
  form.LoadButton->setEnabled(allowed);
}

void ShowRunReport(TTheForm& form, const RunReport& report) {
  switch (report.State) {
    case RunState::Waiting:
      AllowRunAndLoad(form, false);
      form.ExitButton->setVisible(true);
      break;
    case RunState::Running:
      if (report.NewWorker) {
        AllowRunAndLoad(form, false);
        form.ProgressBar->setVisible(true);
        form.ProgressBar->setMinimum(0);
        form.ProgressBar->setMaximum(report.TotalBlocks);
        form.ProgressBar->setValue(0);
      } else {
        form.ExitButton->setVisible(report.CloseAllowed);
        form.ProgressBar->setValue(report.BlocksDone);
      }
      break;
    case RunState::CardResetting:
      form.ProgressBar->setVisible(false);
      form.ConfigButton->setVisible(false);
      form.ExitButton->setVisible(true);
      // The Exit button takes the Configure button's place, where the
      // compact presentation shows it too.
      form.ExitButton->move(form.ExitButton->x(), form.ConfigButton->y());
      break;
    case RunState::Programmed:
    case RunState::Failed:
    case RunState::Idle:
      break;
  }
  if (!report.Comment.empty()) form.Comment->setText(QString::fromStdString(report.Comment));
  if (!report.Ended) return;

  // The card's panels show the firmware that the card runs now.
  ShowVersions(form);
  form.ProgressTimer->stop();
  form.ExitButton->setVisible(true);
  AllowRunAndLoad(form, true);
  const bool programmed = report.State == RunState::Programmed;
  // A failed run keeps the window open for the user, unless nobody is there.
  if ((programmed && AutoClose) || (!programmed && Unattended)) form.close();
}

}  // namespace

void TTheForm::ProgramButtonClick() {
  // One run at a time: its worker reads the image until it is over.
  if (RunUnderWay()) return;
  if (IsImageEmpty()) {
    platform::ShowMessageBox("No Code is loaded!", ImageErrorCaption, platform::MbOk | platform::MbServiceNotification);
    return;
  }
  if (auto message = ValidateImage()) {
    const int answer =
        platform::ShowMessageBox(*message, ImageErrorCaption, platform::MbOkCancel | platform::MbServiceNotification);
    if (answer != platform::IdOk) return;
  }
  StartProgramming();
}

void TTheForm::StartProgramming() {
  Comment->setText(ProgrammingText);
  ShowRunReport(*this, BeginRun());
  ProgressTimer->start();
}

void TTheForm::ProgressTimerTimer() {
  if (!RunUnderWay()) return;
  ShowRunReport(*this, StepRun());
}

}  // namespace qvr
