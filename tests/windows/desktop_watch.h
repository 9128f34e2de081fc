// The loader's window and boxes seen from another process on the same
// desktop: the window found by its caption, its buttons by their texts and
// pressed as a person would, and a watch that answers every message box.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qvr::test {

inline constexpr const char* LoaderCaption = "QVR Programming Utility";

// The loader's window; null when it is not there (yet).
HWND FindLoaderWindow();

// The button of the window with `text`; with `shownOnly`, only one that
// shows. Null when there is none.
HWND Find(HWND window, const std::string& text, bool shownOnly = false);

// Clicks the button as the button itself tells its parent.
bool Click(HWND window, const std::string& text, bool shownOnly = false);

// Watches the desktop while a loader runs: whether its window shows, the
// texts its controls show, and every message box, which it answers with OK
// and notes as "caption: text", as the loader writes a box without a display
// on Linux. After a box, it presses Exit once the window shows it, as a
// person does who has read that a run failed: a failed run leaves the
// window open.
class DesktopWatch {
 public:
  DesktopWatch() : thread_([this] { Watch(); }) {}
  ~DesktopWatch() { Stop(); }
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  void Stop();
  bool WindowSeen() const { return windowSeen_; }
  std::string Boxes();
  std::set<std::string> Texts();

 private:
  static BOOL CALLBACK OnWindow(HWND window, LPARAM self);
  static BOOL CALLBACK OnControl(HWND control, LPARAM self);
  void Look(HWND window);
  void Watch();

  std::atomic<bool> done_{false};
  std::atomic<bool> windowSeen_{false};
  bool exitPressed_ = false;
  std::mutex mutex_;
  std::string boxes_;
  std::set<std::string> texts_;
  std::set<HWND> answered_;
  std::thread thread_;
};

}  // namespace qvr::test
