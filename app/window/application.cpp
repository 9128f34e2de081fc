#include "app/window/application.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/run_mode.h"
#include "app/startup.h"
#include "app/window/main_form.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "programming/run_engine.h"

namespace qvr {
namespace {

// Writes each text the comment line settles on to standard error, once the
// message loop has nothing left to do, that is, as a person would see it.
class CommentEcho {
 public:
  explicit CommentEcho(TTheForm& form) : form_(form) {}
  // Also called once the loop has ended, for the text the window closed on.
  void Write() {
    std::string text = form_.Comment.Caption();
    if (text == shown_) return;
    shown_ = std::move(text);
    std::fprintf(stderr, "%s\n", shown_.c_str());
    std::fflush(stderr);
  }

 private:
  TTheForm& form_;
  std::string shown_;
};

}  // namespace

void TForm::Closed() {
  // The main window's close ends the program's message loop.
  if (this == TheForm) EndMessageLoop();
}

void ShowException(std::exception_ptr error) {
  std::string text;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  ShowError(text);
}

void ShowError(const std::string& text) {
  platform::ShowMessageBox(text, ApplicationTitle, platform::MbServiceNotification);
}

TTheForm& CreateTheForm(const RunSettings& settings) {
  TheForm = new TTheForm;
  TheForm->ProgrammingSettings = settings;
  if (TheForm->Native() != nullptr) TheForm->FormCreate();
  return *TheForm;
}

int RunApplication(int argc, char** argv, bool headless, const WindowRunInputs& runs) {
  if (headless) UseNoDisplay();
  try {
    EnsureApplication(argc, argv);
    headless = headless || Offscreen();
    Unattended = headless;
    // A run nobody watches is stopped by a signal, and ends as stopped.
    if (headless && ProgramNow) platform::CatchInterrupts();
    if (headless && !ProgramNow && !AutoClose) {
      std::fputs(NoDisplayText, stderr);
      return 0;
    }
    PrepareMainWindow(ApplicationTitle);
    RunSettings settings;
    settings.library = runs.library;
    settings.limits = runs.limits;
    TTheForm& form = CreateTheForm(settings);
    if (form.Native() == nullptr) {
      // No window, so no timer to follow a run to its end and no way to
      // close: the card is left alone. Said on standard error as well: a box
      // may not show where a window cannot.
      std::fprintf(stderr, "qvrload: %s\n", NoWindowText);
      platform::ShowMessageBox(NoWindowText, ApplicationTitle, platform::MbOk | platform::MbServiceNotification);
      return 1;
    }
    std::optional<CommentEcho> echo;
    if (headless) echo.emplace(form);
    // Without a person, a run that ended as the window was made (refused, or
    // failed at its start) leaves nothing to wait for: its close came before
    // the message loop could end on it.
    if (!(headless && ProgramNow && !RunUnderWay())) {
      form.Show();
      RunMessageLoop([&echo] {
        if (echo) echo->Write();
      });
    }
    if (echo) echo->Write();
  } catch (...) {
    ShowException(std::current_exception());
  }
  // The window does not wait for a worker still at work when it closes.
  LeaveRun();
  if (TheRun.state == RunState::Failed && TheRun.outcome == RunOutcome::StoppedProgramming) {
    // A run left at once while its worker was at work: the worker may still
    // use what the process's exit would destroy, so the process ends
    // without running the destructors, as qvr-card's does.
    std::fflush(nullptr);
    std::_Exit(RunExitCode());
  }
  return RunExitCode();
}

int RunExitCode() {
  if (RunUnderWay()) return 1;
  return TheRun.state == RunState::Idle ? 0 : OutcomeOf(TheRun.outcome).loaderExitCode;
}

}  // namespace qvr
