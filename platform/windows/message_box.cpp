// Windows side of the message boxes: MessageBoxA with no owner window. The
// system sizes a box by its text and its buttons alone, so that a short text
// under a longer caption would have the caption cut off in the title bar;
// such a box is widened as it opens, its contents kept in its middle.
#include <windows.h>

#include <algorithm>

#include "platform/message_box.h"

namespace qvr::platform {
namespace {

// The width a box needs for its whole caption in the title bar: the caption
// in the title bar's font, room for a title icon and for the close button,
// the edges and the frame.
int WidthForCaption(HWND box) {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) == FALSE) return 0;
  char caption[512] = {};
  const int length = GetWindowTextA(box, caption, sizeof caption);
  const HFONT font = CreateFontIndirectA(&metrics.lfCaptionFont);
  const HDC dc = GetDC(box);
  const HGDIOBJ previous = SelectObject(dc, font);
  SIZE text{};
  GetTextExtentPoint32A(dc, caption, length, &text);
  SelectObject(dc, previous);
  ReleaseDC(box, dc);
  DeleteObject(font);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(box, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(box, GWL_EXSTYLE)));
  const int edges = 2 * (GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXBORDER));
  return static_cast<int>(text.cx) + 2 * metrics.iCaptionWidth + edges + (frame.right - frame.left);
}

BOOL CALLBACK MoveRight(HWND child, LPARAM by) {
  RECT place{};
  GetWindowRect(child, &place);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&place), 2);
  SetWindowPos(child, nullptr, place.left + static_cast<int>(by), place.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

// Widens a box that opens on this thread where its caption needs it.
LRESULT CALLBACK OnBoxOpening(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const auto box = reinterpret_cast<HWND>(wParam);
    char name[16] = {};
    GetClassNameA(box, name, sizeof name);
    RECT outer{};
    GetWindowRect(box, &outer);
    const int width = outer.right - outer.left;
    const int grow = lstrcmpA(name, "#32770") == 0 ? WidthForCaption(box) - width : 0;
    if (grow > 0) {
      RECT work{};
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
      const int left = std::max(static_cast<int>(work.left), static_cast<int>(outer.left) - grow / 2);
      SetWindowPos(box, nullptr, left, outer.top, width + grow, outer.bottom - outer.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      EnumChildWindows(box, MoveRight, grow / 2);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int SystemMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  const HHOOK hook = SetWindowsHookExA(WH_CBT, OnBoxOpening, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxA(nullptr, text.c_str(), caption.c_str(), flags);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  return answer;
}

bool HaveDisplay() { return true; }

}  // namespace qvr::platform
