// The window's side of a programming run: the Program button's checks, and
// the progress timer that steps the run (programming/run_engine.h) and shows
// what each step reports.
#include <cstdio>
#include <string>

#include "app/run_mode.h"
#include "app/window/main_form.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "image/validate.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "platform/signature_settings.h"
#include "programming/run_engine.h"
#include "programming/run_outcome.h"

namespace qvr {

namespace {

std::string WithoutLineFeeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

constexpr const char* ImageErrorCaption = "Image Error";
constexpr const char* NoCodeText = "No Code is loaded!";

// The Program button's question. Where nobody can answer it (no display, or
// a window on none), it takes its safe answer, Cancel (OK where it offers
// only OK), and says so on standard error: it never waits.
int Ask(const std::string& text, std::uint32_t buttons) {
  const std::uint32_t flags = buttons | platform::MbServiceNotification;
  if (!Unattended) return platform::ShowMessageBox(text, ImageErrorCaption, flags);
  std::fprintf(stderr, "%s: %s\n", ImageErrorCaption, WithoutLineFeeds(text).c_str());
  std::fflush(stderr);
  return platform::OffersCancel(flags) ? platform::IdCancel : platform::IdOk;
}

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

// Without a person the run is stopped by SIGINT or SIGTERM (Ctrl-C, the
// boot unit's stop), as qvr-card's is: the first sends no further block and
// follows the card's restart, a second ends the run at once.
RunReport StepOrStop() {
  static int stops = 0;
  if (const int requested = platform::InterruptsRequested(); requested > stops) {
    stops = requested;
    if (stops >= 2) return AbandonRun();
    const RunState state = TheRun.state;
    RunReport report = CutRunShort();
    if (report.ended) return report;
    std::fputs(state == RunState::CardResetting
                   ? "qvrload: stopping: the card is restarting, and its restart is followed (a second stop leaves "
                     "at once)\n"
                   : "qvrload: stopping: no further block is sent, and the card's restart is followed (a second stop "
                     "leaves at once)\n",
               stderr);
    std::fflush(stderr);
  }
  return StepRun();
}

}  // namespace

void TTheForm::ProgramButtonClick() { Program(true); }

void TTheForm::ProgramOnStart() { Program(false); }

void TTheForm::Program(bool askSignature) {
  // One run at a time: its worker reads the image until it is over.
  if (RunUnderWay()) return;
  std::string refusal;
  RunOutcome outcome = RunOutcome::InvalidImage;
  if (IsImageEmpty()) {
    refusal = NoCodeText;
    Ask(refusal, platform::MbOk);
  } else if (auto message = ValidateImage()) {
    if (Ask(*message, platform::MbOkCancel) != platform::IdOk) refusal = WithoutLineFeeds(*message);
  }
  // Where the machine's policy holds runs to their signature, a person is
  // asked about an image without a good one, the verdict in the question.
  const platform::SignaturePolicy policy = platform::ReadSignaturePolicy().policy;
  if (refusal.empty() && askSignature && policy != platform::SignaturePolicy::Off &&
      TheImageSignature.verdict != SignatureVerdict::Signed) {
    const std::string verdict = SignatureText(TheImageSignature);
    const std::string question = "The image's signature: " + verdict + ".\nThe signature policy \"" +
                                 platform::SignaturePolicyWord(policy) +
                                 "\" programs only images signed by a trusted key.\n\nProgram the card all the same?";
    if (Ask(question, platform::MbOkCancel) != platform::IdOk) {
      refusal = verdict + " (" + VerdictOf(TheImageSignature.verdict).word + ")";
      outcome = RunOutcome::SignatureRefused;
    }
  }
  if (refusal.empty()) {
    StartProgramming();
  } else if (Unattended) {
    // Nobody is there to press a button: the run ends here, as refused.
    ShowRunReport(*this, RefuseRun(ProgrammingSettings, outcome, refusal));
  } else {
    ForgoRun(ProgrammingSettings);
  }
}

void TTheForm::StartProgramming() {
  Comment.SetCaption(ProgrammingText);
  ShowRunReport(*this, BeginRun(ProgrammingSettings));
  ProgressTimer.SetEnabled(true);
}

void TTheForm::ProgressTimerTimer() {
  if (!RunUnderWay()) return;
  ShowRunReport(*this, Unattended ? StepOrStop() : StepRun());
}

}  // namespace qvr
