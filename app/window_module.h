// Linux: the loader's window module: the part that needs the GUI libraries, kept in
// a shared library of its own (libqvr_gui.so, beside the loader's other
// libraries) and opened only when a window or a message box is needed, so
// that a log-on check that ends silently never loads them. The module takes
// the process-wide records (the image, the connection, the run mode) from the
// loader, which exports them.
#pragma once

#include <cstdint>

#include "programming/program_card.h"
#include "programming/run_engine.h"

namespace qvr {

// What the start-up gives the window's programming runs: the card's
// interface library (none: opened by name when a run begins) and the
// limits. Plain values, as they cross into the module, which keeps a C++
// runtime of its own.
struct WindowRunInputs {
  InterfaceLibrary library;
  RunLimits limits;
};

#ifdef _WIN32
// Windows has no window module: the window is linked into the loader, and
// message boxes are the system's own (MessageBoxA).
//
// Runs the window: creates the main window, runs the message loop until the
// window closes, shows an error that escapes it, and returns the exit code.
// Defined by the window.
int RunWindow(int argc, char** argv, bool headless, const WindowRunInputs& runs);
#else
inline constexpr const char* WindowModuleFileName = "libqvr_gui.so";

// Entry points of the module (C linkage, looked up by name).
//
// Runs the window: creates the application object and the main window, runs
// the message loop until the window closes, shows an error that escapes it,
// and returns the exit code. `headless`: there is no display; the window
// runs offscreen and its comment line is written to standard error.
inline constexpr const char* WindowRunSymbol = "qvr_gui_run";
using WindowRunEntry = int (*)(int argc, char** argv, int headless, const WindowRunInputs* runs);

// Shows one message box and returns 1 for OK, 2 for Cancel, 0 when none can
// be shown.
inline constexpr const char* WindowMessageBoxSymbol = "qvr_gui_message_box";
using WindowMessageBoxEntry = int (*)(const char* text, const char* caption, std::uint32_t flags);

// Makes the module's box the process's message box (platform/message_box.h).
// When the module cannot be opened, the box says so on standard error and
// falls back to it.
void UseWindowModuleBoxes();

// Runs the window from the module; 1, with the reason on standard error,
// when the module cannot be opened.
int RunWindowModule(int argc, char** argv, bool headless, const WindowRunInputs& runs);

// True once the module has been opened in this process.
bool WindowModuleLoaded();
#endif

}  // namespace qvr
