// The application object over the Win32 message loop and common controls.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <utility>

#include "app/window/application.h"
#include "app/window/win32/native.h"

namespace qvr {
namespace {

bool noDisplay = false;
int hintPause = -1;  // none set: the system's

// The application's one hint window; made with the first hint.
HWND hints = nullptr;

}  // namespace

void EnsureApplication(int, char**) {
  static const bool initialised = [] {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    using InitControls = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    if (const auto init = win32::SystemFunction<InitControls>("comctl32.dll", "InitCommonControlsEx")) init(&classes);
    win32::RegisterWindowClasses();
    return true;
  }();
  (void)initialised;
}

bool Offscreen() { return noDisplay; }

void UseNoDisplay() { noDisplay = true; }

void SetHintPause(int milliseconds) {
  hintPause = milliseconds;
  if (hints != nullptr) SendMessageA(hints, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(milliseconds, 0));
}

int HintPause() {
  if (hints != nullptr) return static_cast<int>(SendMessageA(hints, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
  return hintPause >= 0 ? hintPause : static_cast<int>(GetDoubleClickTime());
}

namespace {

// The hint window's tool for `control`.
TOOLINFOA ToolOf(HWND control) {
  TOOLINFOA tool{};
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = GetParent(control);
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  return tool;
}

}  // namespace

void win32::SetHint(HWND control, const std::string& text) {
  if (hints == nullptr) {
    if (text.empty()) return;
    hints = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    if (hintPause >= 0) SendMessageA(hints, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(hintPause, 0));
    // A width to wrap at: hints of several lines break at their line feeds.
    SendMessageA(hints, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN) / 2);
  }
  TOOLINFOA tool = ToolOf(control);
  const bool known = SendMessageA(hints, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&tool)) != FALSE;
  tool = ToolOf(control);
  tool.lpszText = const_cast<char*>(text.c_str());
  if (known) {
    SendMessageA(hints, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
  } else if (!text.empty()) {
    SendMessageA(hints, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

std::string win32::HintOf(HWND control) {
  if (hints == nullptr) return {};
  // The wide form: the narrow one gives no more than 80 bytes on some
  // systems. Some copy up to INFOTIPSIZE characters whatever the size given.
  std::wstring text(INFOTIPSIZE, L'\0');
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = GetParent(control);
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  SendMessageW(hints, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
  text.resize(wcsnlen(text.data(), text.size()));
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

HFONT win32::Font(const FontDesign& font) {
  static std::map<std::pair<std::string, int>, HFONT> made;
  HFONT& handle = made[{font.family, font.height}];
  if (handle == nullptr) {
    const bool arial = std::string(font.family) == "Arial";
    handle = CreateFontA(-font.height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         arial ? VARIABLE_PITCH | FF_SWISS : DEFAULT_PITCH | FF_DONTCARE, font.family);
  }
  return handle;
}

int win32::TextWidth(HDC dc, const std::string& text, const FontDesign& font) {
  const HGDIOBJ previous = SelectObject(dc, Font(font));
  SIZE needed{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &needed);
  int width = static_cast<int>(needed.cx);
  // The last character's ink may reach past its advance (a negative C
  // width): a control just as wide as the advances would cut it off.
  ABC last{};
  const auto end = static_cast<UINT>(static_cast<unsigned char>(text.empty() ? ' ' : text.back()));
  if (!text.empty() && GetCharABCWidthsA(dc, end, end, &last) != FALSE && last.abcC < 0) width -= last.abcC;
  SelectObject(dc, previous);
  return width;
}

void PrepareMainWindow(const char*) {
  // Nothing to ready: the main window is the application's only top-level
  // window, named in the task bar by its own caption, and the message loop
  // ends only by EndMessageLoop.
}

void RunMessageLoop(const std::function<void()>& whenIdle) {
  MSG message;
  for (;;) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) == FALSE) whenIdle();
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // The Tab key and the arrow keys move between the controls of a window.
    if (win32::NavigationKey(message)) continue;
    const HWND top = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (top != nullptr && IsDialogMessageA(top, &message) != FALSE) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void EndMessageLoop() { PostQuitMessage(0); }

}  // namespace qvr
