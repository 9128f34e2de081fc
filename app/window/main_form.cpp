// TTheForm's own behaviour: creation with the run mode, the two
// presentations, the automatic-exit countdown, Configure, Exit and the guard
// against closing during a programming run; and the binding of the handlers
// to the controls' events.
#include "app/window/main_form.h"

#include <string>

#include "app/run_mode.h"
#include "app/window/application.h"
#include "platform/message_box.h"
#include "programming/run_engine.h"

namespace qvr {

TTheForm* TheForm = nullptr;
std::int32_t FullHeight = 0;
std::int32_t ExitCountdown = 10;

namespace {

// Runs one step of the window's creation; an error it raises is shown, and
// creation goes on.
template <typename Step>
void ShowingErrors(Step step) {
  try {
    step();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

// Runs `handler` for an event; what it raises goes to the exception display.
std::function<void()> Guarded(TTheForm* form, void (TTheForm::*handler)()) {
  return [form, handler] { ShowingErrors([form, handler] { (form->*handler)(); }); };
}

}  // namespace

TTheForm::TTheForm() {
  CreateControls();
  OnCloseQuery = [this] { return FormCloseQuery(); };
  // Each button's handler is named by its row of the design; a button's
  // member is a TButton (form_design.h).
  for (const ControlDesign& c : Design) {
    if (c.onClick != nullptr) static_cast<TButton&>(c.control(*this)).OnClick = Guarded(this, c.onClick);
  }
  ExitTimer.OnTimer = Guarded(this, &TTheForm::ExitTimerTimer);
  ProgressTimer.OnTimer = Guarded(this, &TTheForm::ProgressTimerTimer);
}

void TTheForm::FormCreate() {
  // The settings may hold anything: what cannot be read must not keep a
  // log-on check from programming the card.
  ShowingErrors([this] {
    SetHintPause(0);
    if (auto error = FetchRememberedFileName(*this)) ShowError(*error);
  });
  ShowingErrors([this] {
    ShowVersions(*this);
    if (auto error = ShowStartupCheck(*this)) ShowError(*error);
  });
  ShowingErrors([this] {
    FullHeight = Height();
    // Compact: everything down to the Configure button; the tab pages and
    // the Exit button lie below the lower edge.
    SetHeight(ConfigButton.Top() + ConfigButton.Height() + 30);
    // Exit, first in the tab order, lies below the compact window's edge:
    // the focus starts on Configure, which a person sees.
    ConfigButton.SetFocus();
    if (ProgramNow) {
      ProgramOnStart();
    } else if (!AutoClose) {
      ConfigButtonClick();
    } else {
      ExitTimer.SetEnabled(true);
      Comment.SetCaption("Automatic exit in 10 seconds");
    }
  });
}

bool TTheForm::FormCloseQuery() {
  if (ExitButton.Visible()) return true;
  platform::ShowMessageBox("Can't exit while programming in progress", "Close Error", platform::MbOk);
  return false;
}

void TTheForm::ExitButtonClick() { Close(); }

void TTheForm::ConfigButtonClick() {
  // FullHeight is recorded by FormCreate; when an error stopped creation
  // before that, the window still has its design height and keeps it.
  if (FullHeight > 0) SetHeight(FullHeight);
  ExitTimer.SetEnabled(false);
  ConfigButton.Hide();
  // The focus leaves with the button: the Exit button takes it, or, while a
  // run keeps Exit hidden, the page control.
  if (ExitButton.Visible()) {
    ExitButton.SetFocus();
  } else {
    PageControl.SetFocus();
  }
  // The text of a run that failed stays until something new happens: it is
  // what the person opened the full window for.
  const bool failureShown =
      !RunUnderWay() && TheRun.state != RunState::Idle && TheRun.outcome != RunOutcome::Programmed;
  if (!failureShown) Comment.SetCaption("");
  AutoClose = false;
}

void TTheForm::ExitTimerTimer() {
  if (ExitCountdown == 0) Close();
  Comment.SetCaption("Automatic exit in " + std::to_string(ExitCountdown) + " seconds");
  --ExitCountdown;
}

}  // namespace qvr
