// The application object of the window module: creating it, its hint pause,
// its exception display, and the run of the main window. The run and the
// exception display are the same for every toolkit; the functions marked
// "toolkit" are defined by the toolkit that is built (app/window/qt/,
// app/window/win32/).
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "app/window_module.h"
#include "programming/run_engine.h"

namespace qvr {

class TTheForm;

inline constexpr const char* ApplicationTitle = "QVR Firmware";

// Toolkit: creates the application object when there is none yet. `argc`
// and `argv` must live as long as the process; with none, the program's name
// is used. A display that is named but cannot be reached (a log-on before
// the display server is up) does not end the program: the application then
// shows its windows nowhere (Offscreen), and message boxes from then on
// answer on standard error (platform/message_box.h).
void EnsureApplication(int argc = 0, char** argv = nullptr);

// Toolkit: true when the application object shows its windows on no display.
bool Offscreen();

// Toolkit: asks for no display before the application object is created.
void UseNoDisplay();

// Toolkit: how long the mouse must rest on a control before its hint shows.
void SetHintPause(int milliseconds);
int HintPause();

// Toolkit: readies the application object for its main window, before the
// window is made: its title, and a message loop that ends only when the
// main window closes (message boxes closing around it do not end it).
void PrepareMainWindow(const char* title);

// Toolkit: runs the message loop until EndMessageLoop, and `whenIdle` each
// time the loop has nothing left to do and is about to wait. EndMessageLoop
// ends it at once, with the loop of any box still open in it.
void RunMessageLoop(const std::function<void()>& whenIdle);
void EndMessageLoop();

// The application's exception display: a box with the error's text (empty
// for an error that is not a std::exception) and the application title.
// ShowError shows an error that is a text in the same box.
void ShowException(std::exception_ptr error);
void ShowError(const std::string& text);

// Creates the main window TheForm, whose programming runs are given
// `settings`, and runs its FormCreate. When the toolkit could not make the
// window (TheForm->Native() is null), FormCreate is not run: nothing starts
// that the window would have to follow.
TTheForm& CreateTheForm(const RunSettings& settings);

// Said when the main window cannot be made; the program then ends with 1.
inline constexpr const char* NoWindowText = "The window cannot be created: the card is left as it is";

// The window's part of the program: the application object with its title,
// the main window centred on the screen, the message loop until the main
// window closes. An error that escapes is shown by the exception display.
// `headless` (or a display that cannot be reached): the window is shown on
// no display and each text its comment line shows is written to standard
// error, and a programming run that fails closes the window; the full
// presentation, which needs a person, is not run at all (NoDisplayText).
// The window's programming runs talk to the library of `runs` with its
// limits. Returns the exit code: RunExitCode(), or 1 when the window cannot
// be made (NoWindowText).
int RunApplication(int argc, char** argv, bool headless, const WindowRunInputs& runs);

// The exit code of the programming run the window closed on, by its outcome
// (programming/run_outcome.h); 1 for a run that had not ended, 0 without a
// run.
int RunExitCode();

}  // namespace qvr
