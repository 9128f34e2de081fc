// What the Windows tests read of a window: its text (a caption, a control's
// label) and its class name ("Button", "#32770" for a dialog box).
#pragma once

#include <windows.h>

#include <string>

namespace qvr::test {

inline std::string TextOf(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

inline std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

}  // namespace qvr::test
