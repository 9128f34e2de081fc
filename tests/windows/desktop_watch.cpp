/*
 * Finds the loader's window and its buttons from another process, and presses a button by posting
 * to its parent the notification a real click sends. DesktopWatch polls the desktop on its own
 * thread: Watch enumerates top-level windows every 5 ms and hands each to Look. Look records the
 * shown control texts of the loader's window and answers each dialog-class window with OK, noting
 * it under mutex_. Boxes and Texts copy that state under the same mutex, and Stop ends the loop.
 */
#include "tests/windows/desktop_watch.h"

#include <chrono>

#include "tests/windows/window_names.h"

namespace qvr::test {
namespace {

struct Search {
  std::string text;
  bool shownOnly = false;
  HWND found = nullptr;
};

BOOL CALLBACK MatchButton(HWND control, LPARAM search) {
  auto* s = reinterpret_cast<Search*>(search);
  if (ClassOf(control) == "Button" && TextOf(control) == s->text && (!s->shownOnly || IsWindowVisible(control))) {
    s->found = control;
    // Returning FALSE ends the enumeration, so the first matching button in enumeration order
    // wins.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindLoaderWindow() { return FindWindowA(nullptr, LoaderCaption); }

HWND Find(HWND window, const std::string& text, bool shownOnly) {
  Search search{text, shownOnly};
  EnumChildWindows(window, MatchButton, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool Click(HWND window, const std::string& text, bool shownOnly) {
  const HWND button = Find(window, text, shownOnly);
  if (button == nullptr) return false;
  // Success means only that the message was posted, not that the loader handled it.
  return PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                      reinterpret_cast<LPARAM>(button)) != 0;
}

void DesktopWatch::Stop() {
  // The pass in progress finishes before join returns.
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string DesktopWatch::Boxes() {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::set<std::string> DesktopWatch::Texts() {
  std::lock_guard lock(mutex_);
  return texts_;
}

BOOL CALLBACK DesktopWatch::OnWindow(HWND window, LPARAM self) {
  reinterpret_cast<DesktopWatch*>(self)->Look(window);
  return TRUE;
}

BOOL CALLBACK DesktopWatch::OnControl(HWND control, LPARAM self) {
  auto* watch = reinterpret_cast<DesktopWatch*>(self);
  const std::string text = TextOf(control);
  std::lock_guard lock(watch->mutex_);
  if (!text.empty() && IsWindowVisible(control)) watch->texts_.insert(text);
  return TRUE;
}

void DesktopWatch::Look(HWND window) {
  if (!IsWindowVisible(window)) return;
  const std::string caption = TextOf(window);
  if (caption == LoaderCaption) {
    windowSeen_ = true;
    EnumChildWindows(window, OnControl, reinterpret_cast<LPARAM>(this));
    // exitPressed_ turns true only after a post succeeds, so each pass retries until Exit shows.
    if (!Boxes().empty() && !exitPressed_) exitPressed_ = Click(window, "Exit", true);
  } else if (ClassOf(window) == "#32770" && answered_.insert(window).second) {
    // A message box: its text is the static control 0xFFFF.
    char text[1024] = {};
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    {
      std::lock_guard lock(mutex_);
      boxes_ += caption + ": " + text + "\n";
    }
    // Because answered_ holds this handle, a box still open on the next pass is not noted twice.
    PostMessageA(window, WM_COMMAND, IDOK, 0);
  }
}

void DesktopWatch::Watch() {
  while (!done_) {
    EnumWindows(OnWindow, reinterpret_cast<LPARAM>(this));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qvr::test
