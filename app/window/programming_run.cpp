// The window's side of a programming run: the Program button's checks, and
// the progress timer that steps the run (programming/run_engine.h) and shows
// what each step reports.
#include "app/run_mode.h"
#include "app/window/main_form.h"
#include "image/firmware_image.h"
#include "image/validate.h"
#include "platform/message_box.h"
#include "programming/run_engine.h"

namespace qvr {

namespace {

constexpr const char* ImageErrorCaption = "Image Error";

// The focus was parked on the page control while Program and Load are
// disabled; it goes back to the page when the run ends.
bool focusParked = false;

// A second run, or a new image, must wait until this run is over.
void AllowRunAndLoad(TTheForm& form, bool allowed) {
  // A disabled button passes its focus on, and the next in line is the file
  // name box, where one keystroke would overwrite the name: park the focus
  // on the page control, which no keystroke can change.
  if (!allowed && (form.ProgramButton.Focused() || form.LoadButton.Focused())) {
    form.PageControl.SetFocus();
    focusParked = true;
  }
  form.ProgramButton.SetEnabled(allowed);
  form.LoadButton.SetEnabled(allowed);
}

// The first control of the shown page that a person can use.
TControl& FirstOnShownPage(TTheForm& form) {
  if (form.PageControl.ActivePageIndex() == 1) return form.ProgramButton;
  if (form.StartClearButton.Visible()) return form.StartClearButton;
  if (form.StartSetButton.Visible()) return form.StartSetButton;
  return form.PageControl;
}

void ShowRunReport(TTheForm& form, const RunReport& report) {
  switch (report.state) {
    case RunState::Waiting:
      AllowRunAndLoad(form, false);
      form.ExitButton.SetVisible(true);
      break;
    case RunState::Running:
      if (report.newWorker) {
        AllowRunAndLoad(form, false);
        form.ProgressBar.SetVisible(true);
        form.ProgressBar.SetMin(0);
        form.ProgressBar.SetMax(report.totalBlocks);
        form.ProgressBar.SetPosition(0);
      } else {
        form.ExitButton.SetVisible(report.closeAllowed);
        form.ProgressBar.SetPosition(report.blocksDone);
      }
      break;
    case RunState::CardResetting: {
      form.ProgressBar.SetVisible(false);
      // The Exit button takes the Configure button's place, where the
      // compact presentation shows it too, and its focus.
      form.ExitButton.SetVisible(true);
      form.ExitButton.SetTop(form.ConfigButton.Top());
      if (form.ConfigButton.Focused()) form.ExitButton.SetFocus();
      form.ConfigButton.SetVisible(false);
      break;
    }
    case RunState::Programmed:
    case RunState::Failed:
    case RunState::Idle:
      break;
  }
  if (!report.comment.empty()) form.Comment.SetCaption(report.comment);
  if (!report.ended) return;

  // The card's panels show the firmware that the card runs now.
  ShowVersions(form);
  form.ProgressTimer.SetEnabled(false);
  form.ExitButton.SetVisible(true);
  AllowRunAndLoad(form, true);
  const bool programmed = report.state == RunState::Programmed;
  const bool parked = focusParked;
  focusParked = false;
  // A failed run keeps the window open for the user, unless nobody is there.
  if ((programmed && AutoClose) || (!programmed && Unattended)) {
    form.Close();
  } else if (!programmed && AutoClose) {
    // Still compact, where the Program and Load buttons lie below the lower
    // edge: Configure comes back to open the full window, to retry or to
    // load another image, and takes the focus; Exit goes back to its own
    // place there.
    form.ConfigButton.Show();
    form.ConfigButton.SetFocus();
    form.ExitButton.SetTop(DesignOf("ExitButton").place.top);
  } else if (parked && !AutoClose) {
    FirstOnShownPage(form).SetFocus();
  }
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
  Comment.SetCaption(ProgrammingText);
  ShowRunReport(*this, BeginRun());
  ProgressTimer.SetEnabled(true);
}

void TTheForm::ProgressTimerTimer() {
  if (!RunUnderWay()) return;
  ShowRunReport(*this, StepRun());
}

}  // namespace qvr
