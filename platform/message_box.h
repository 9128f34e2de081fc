// Message boxes without an owner window: (text, caption, flags) -> 1 for OK,
// 2 for Cancel. Works before any window exists and from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qvr::platform {

inline constexpr std::uint32_t MbOk = 0x00000000;
inline constexpr std::uint32_t MbOkCancel = 0x00000001;
inline constexpr std::uint32_t MbServiceNotification = 0x00200000;
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;

// Who answers, in this order:
//   1. the responder installed with SetMessageBoxResponder, by tests only;
//   2. with no display (see HaveDisplay), standard error: "caption: text" on
//      its own line, answered OK, or Cancel when the flags offer Cancel, so
//      that an unattended run never waits for a person;
//   3. otherwise the window box that the program installed with
//      SetWindowBox, or the system's own box (SystemMessageBox) when none
//      is installed, which shows a real box; when it cannot (it answers 0),
//      the box falls back to standard error as in 2.
int ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags);

// Shows a real box and returns 1 for OK, 2 for Cancel, or 0 when it cannot.
using WindowBox = int (*)(const std::string& text, const std::string& caption, std::uint32_t flags);
void SetWindowBox(WindowBox box);  // nullptr: none

// The system's own box without an owner window, with exactly these flags:
// Windows MessageBoxA; 0 where the system has none (Linux).
int SystemMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags);

// True when the flags offer a Cancel button.
bool OffersCancel(std::uint32_t flags);

// Something that answers a box in ShowMessageBox's place. A program that
// answers its boxes otherwise hands its own to whatever shows them (a
// programming run is given one); the process-wide one below is for tests,
// which answer every box of the code they drive.
using MessageBoxResponder =
    std::function<int(const std::string& text, const std::string& caption, std::uint32_t flags)>;
void SetMessageBoxResponder(MessageBoxResponder responder);  // tests only; empty: back to the default

// True when a display is there to show windows on. Linux: DISPLAY or
// WAYLAND_DISPLAY set and not empty, and QT_QPA_PLATFORM not "offscreen" or
// "minimal". Windows: always (there is always a desktop).
bool HaveDisplay();

}  // namespace qvr::platform
