// The Win32 window in the test's own process, under Wine on a virtual X
// screen: the keyboard between its controls and pages, the focus after
// Configure, every text shown whole in the font its control draws it with,
// and a startup check entry that cannot be read.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/run_mode.h"
#include "app/window/application.h"
#include "app/window/main_form.h"
#include "app/window/win32/native.h"
#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "platform/message_box.h"
#include "tests/support/box_recorder.h"
#include "tests/windows/window_names.h"

namespace qvr {
namespace {

using test::BoxRecorder;
using test::ClassOf;
using test::TextOf;

constexpr const char* RunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RunValue = "QVR Load Check";

// The name of the control that has the focus, for failure messages.
std::string Describe(HWND control) {
  if (control == nullptr) return "(no control)";
  return ClassOf(control) + " \"" + TextOf(control) + "\"";
}

// A window as the start-up makes it, with a card interface memory of the
// test's own and no startup check entry.
class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ProgramNow = AutoClose = CarriesImage = false;
    FullHeight = 0;
    ExitCountdown = 10;
    ResetImage();
    TheImageSignature = {};
    card_.fill(0);
    card_[InterfaceHeader::Magic / 4] = ImageMagic;
    card_[InterfaceHeader::CardState / 4] = 1;
    TheCard.Base = reinterpret_cast<std::uint8_t*>(card_.data());
    TheCard.MappedSize = sizeof card_;
    DeleteEntry();
  }
  void TearDown() override {
    form_.reset();
    TheForm = nullptr;
    TheImageSignature = {};
    TheCard.Base = nullptr;
    TheCard.MappedSize = 0;
    DeleteEntry();
  }

  static void DeleteEntry() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, RunKey, RunValue); }

  TTheForm& Create() {
    form_ = std::make_unique<TTheForm>();
    TheForm = form_.get();
    form_->FormCreate();
    form_->Show();
    return *form_;
  }

  // Presses `key` on the control that has the focus, with Shift and Ctrl as
  // asked, and lets the program's message loop take it.
  static void Press(WPARAM key, bool shift = false, bool control = false) {
    std::array<BYTE, 256> keys{};
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    keys[VK_CONTROL] = control ? 0x80 : 0;
    SetKeyboardState(keys.data());
    const HWND focus = GetFocus();
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    PostMessageA(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
    RunMessageLoop([] { EndMessageLoop(); });
    keys.fill(0);
    SetKeyboardState(keys.data());
  }

  alignas(8) std::array<std::uint32_t, 1024> card_{};
  std::unique_ptr<TTheForm> form_;
};

// Tab follows the design's order, Exit, Configure, the page control and the
// active page's controls, skipping what does not show; Shift+Tab goes back.
TEST_F(Win32Window, TabFollowsTheDesignsOrder) {
  CarriesImage = true;        // Set shows
  TTheForm& form = Create();  // the full window: Configure is hidden
  form.StartClearButton.Show();
  ASSERT_TRUE(form.ExitButton.Focused()) << Describe(GetFocus());

  const std::vector<const TControl*> forward{&form.PageControl, &form.StartClearButton, &form.StartSetButton,
                                             &form.ExitButton, &form.PageControl};
  for (const TControl* expected : forward) {
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), win32::Window(*expected)) << Describe(GetFocus());
  }
  const std::vector<const TControl*> backward{&form.ExitButton, &form.StartSetButton, &form.StartClearButton};
  for (const TControl* expected : backward) {
    Press(VK_TAB, true);
    EXPECT_EQ(GetFocus(), win32::Window(*expected)) << Describe(GetFocus());
  }
}

// The pages by keyboard: the arrow keys on the tabs, and Ctrl+Tab from
// anywhere in the page control, which takes the focus to the new page.
TEST_F(Win32Window, KeyboardSwitchesPages) {
  CarriesImage = true;  // Set shows, Clear does not
  TTheForm& form = Create();
  form.PageControl.SetFocus();
  Press(VK_RIGHT);
  EXPECT_EQ(form.PageControl.ActivePageIndex(), 1);
  EXPECT_TRUE(IsWindowVisible(win32::Window(form.ProgramButton)));
  EXPECT_FALSE(IsWindowVisible(win32::Window(form.StartSetButton)));

  const std::vector<const TControl*> page{&form.ProgramButton, &form.LoadButton, &form.FileName, &form.BrowseButton,
                                          &form.ExitButton};
  for (const TControl* expected : page) {
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), win32::Window(*expected)) << Describe(GetFocus());
  }

  form.ProgramButton.SetFocus();
  Press(VK_TAB, false, true);
  EXPECT_EQ(form.PageControl.ActivePageIndex(), 0);
  EXPECT_TRUE(IsWindowVisible(win32::Window(form.StartSetButton)));
  EXPECT_EQ(GetFocus(), win32::Window(form.StartSetButton)) << Describe(GetFocus());
  Press(VK_TAB, true, true);
  EXPECT_EQ(form.PageControl.ActivePageIndex(), 1);
  Press(VK_LEFT);  // the focus is on the page, not on the tabs
  EXPECT_EQ(form.PageControl.ActivePageIndex(), 1);

  // Outside the page control Ctrl+Tab does nothing.
  form.ExitButton.SetFocus();
  Press(VK_TAB, false, true);
  EXPECT_EQ(form.PageControl.ActivePageIndex(), 1);
  EXPECT_TRUE(form.ExitButton.Focused());
}

// Configure hides itself: the focus goes on to Exit, not nowhere.
TEST_F(Win32Window, ConfigureGivesExitTheFocus) {
  AutoClose = true;
  TTheForm& form = Create();
  form.ConfigButton.SetFocus();
  ASSERT_TRUE(form.ConfigButton.Focused());
  form.ConfigButton.Click();
  EXPECT_FALSE(form.ConfigButton.Visible());
  EXPECT_TRUE(form.ExitButton.Focused()) << Describe(GetFocus());
}

// A control that is hidden or disabled while it has the focus passes it on
// to the next control Tab would reach, not to the window or to nothing.
TEST_F(Win32Window, FocusPassesOnFromAControlThatGoes) {
  struct Case {
    const char* focus;
    int page;
    bool hide;  // else disable
    const char* next;
  };
  const Case cases[] = {
      {"ExitButton", 0, true, "PageControl"},  // Configure is hidden in the full window
      {"LoadButton", 1, false, "FileName"},
      {"StartSetButton", 0, true, "ExitButton"},  // round the end, past the hidden page
      {"StartClearButton", 0, false, "StartSetButton"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + (c.hide ? " hidden" : " disabled"));
    CarriesImage = true;  // Set shows
    TTheForm& form = Create();
    form.StartClearButton.Show();
    form.PageControl.SetActivePageIndex(c.page);
    TControl& going = DesignOf(c.focus).control(form);
    going.SetFocus();
    ASSERT_TRUE(going.Focused()) << Describe(GetFocus());
    if (c.hide) {
      going.Hide();
    } else {
      going.SetEnabled(false);
    }
    EXPECT_EQ(GetFocus(), win32::Window(DesignOf(c.next).control(form))) << Describe(GetFocus());
    form_.reset();
    TheForm = nullptr;
  }
}

// How a static control draws its text: as GDI measures it in the control's
// own font, on one line.
int DrawnWidth(HWND control, const std::string& text) {
  const HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, 0, 0};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return needed.right - needed.left;
}

// The columns that `paint` inks (in the text's colour, black) on a white
// bitmap as high as the control and `margin` wider; `paint` draws at the
// control's own coordinates.
std::vector<bool> InkedColumns(HWND control, int margin, const std::function<void(HDC, const RECT&)>& paint) {
  RECT inside{};
  GetClientRect(control, &inside);
  const int width = inside.right + margin;
  const int height = inside.bottom;
  const HDC screen = GetDC(control);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ previous = SelectObject(dc, bitmap);
  const RECT all{0, 0, width, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  paint(dc, inside);
  std::vector<bool> inked(static_cast<std::size_t>(width), false);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const COLORREF colour = GetPixel(dc, x, y);
      if (GetRValue(colour) < 64 && GetGValue(colour) < 64 && GetBValue(colour) < 64) inked[x] = true;
    }
  }
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(control, screen);
  return inked;
}

// The text a static control draws, as columns of ink, equals its caption
// drawn on one line with nothing cut off on the right, in the control's own
// font.
void ExpectDrawnWhole(HWND control) {
  constexpr int Margin = 64;
  const std::string caption = TextOf(control);
  const bool right = (GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK) == SS_RIGHT;
  const std::vector<bool> drawn = InkedColumns(control, Margin, [control](HDC dc, const RECT&) {
    SendMessageA(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  });
  const std::vector<bool> whole = InkedColumns(control, Margin, [&](HDC dc, const RECT& inside) {
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT place = inside;
    DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &place,
              DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX | (right ? DT_RIGHT : DT_LEFT));
    SelectObject(dc, previous);
  });
  EXPECT_EQ(drawn, whole);
}

int FontHeightOf(HWND control) {
  LOGFONTA font{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
}

BOOL CALLBACK CollectStatic(HWND control, LPARAM found) {
  if (ClassOf(control) == "Static" && !TextOf(control).empty())
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(control);
  return TRUE;
}

// Every static text and label shows its caption whole; the lines of one
// paragraph share one font.
TEST_F(Win32Window, StaticTextsAreShownWhole) {
  TTheForm& form = Create();
  std::vector<HWND> texts;
  EnumChildWindows(win32::Window(form), CollectStatic, reinterpret_cast<LPARAM>(&texts));
  ASSERT_GE(texts.size(), 20u);
  for (const HWND text : texts) {
    SCOPED_TRACE(TextOf(text));
    RECT inside{};
    GetClientRect(text, &inside);
    EXPECT_LE(DrawnWidth(text, TextOf(text)), inside.right);
    ExpectDrawnWhole(text);
  }
  const std::vector<std::vector<std::string>> paragraphs{
      {"This facility allows you to set an automatic check at startup",
       "to ensure that the QVR ZORVA card is running the", "correct version of the firmware."},
      {"These buttons allow you to unconditionally program", "the card with the above image, and to load a",
       "new firmware image from an S-Record file."}};
  for (const auto& lines : paragraphs) {
    std::vector<int> heights;
    for (const std::string& line : lines) {
      for (const HWND text : texts)
        if (TextOf(text) == line) heights.push_back(FontHeightOf(text));
    }
    ASSERT_EQ(heights.size(), lines.size());
    EXPECT_EQ(heights, std::vector<int>(lines.size(), heights.front())) << lines.front();
  }
}

BOOL CALLBACK CollectButton(HWND control, LPARAM found) {
  if (ClassOf(control) == "Button") reinterpret_cast<std::vector<HWND>*>(found)->push_back(control);
  return TRUE;
}

// Every button's caption fits inside its raised edges, in the button's font,
// and the tabs' captions inside their tabs.
TEST_F(Win32Window, ButtonAndTabCaptionsFit) {
  TTheForm& form = Create();
  std::vector<HWND> buttons;
  EnumChildWindows(win32::Window(form), CollectButton, reinterpret_cast<LPARAM>(&buttons));
  ASSERT_EQ(buttons.size(), 7u);
  const int edges = 2 * (GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXBORDER));
  for (const HWND button : buttons) {
    SCOPED_TRACE(TextOf(button));
    RECT inside{};
    GetClientRect(button, &inside);
    EXPECT_LE(DrawnWidth(button, TextOf(button)), inside.right - edges);
  }
  const HWND tabs = win32::Window(form.PageControl);
  RECT area{};
  GetClientRect(tabs, &area);
  for (int i = 0; i < form.PageControl.PageCount(); ++i) {
    char text[64] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
    SCOPED_TRACE(text);
    RECT tab{};
    TabCtrl_GetItemRect(tabs, i, &tab);
    EXPECT_LE(DrawnWidth(tabs, text), tab.right - tab.left - edges);
    EXPECT_LE(tab.right, area.right) << "the tab reaches past the control";
  }
}

// The panels show the longest values they can be given whole, at their own
// place and size.
TEST_F(Win32Window, PanelsShowTheirLongestValuesWhole) {
  TTheForm& form = Create();
  struct Row {
    TPanel* panel;
    std::vector<std::string> values;
  };
  std::vector<std::string> statuses{"None"};
  for (int status = 0; status <= 5; ++status) statuses.push_back(StatusName(static_cast<std::uint8_t>(status)));
  std::vector<std::string> checks;
  for (const std::string& status : statuses) checks.push_back(status + " - version 255.255.255");
  const std::vector<std::string> versions{"None", "255.255.255", "188.188.188"};
  std::vector<std::string> verdicts{"None"};
  for (const VerdictRow& verdict : VerdictTable()) verdicts.push_back(verdict.word);
  const Row rows[] = {{&form.LoadedVersion, versions},
                      {&form.Version, versions},
                      {&form.LoadedStatus, statuses},
                      {&form.Status, statuses},
                      {&form.Compiled, {"No Image Information", "on  Sep 28 2011  at  23:59:59"}},
                      {&form.StartCheckVersion, checks},
                      {&form.Signature, verdicts}};
  for (const Row& row : rows) {
    const HWND panel = win32::Window(*row.panel);
    const int asked = row.panel->FontHeight();
    RECT place{};
    GetWindowRect(panel, &place);
    for (const std::string& value : row.values) {
      SCOPED_TRACE(value);
      row.panel->SetCaption(value);
      RECT inside{};
      GetClientRect(panel, &inside);
      EXPECT_LE(DrawnWidth(panel, value), inside.right) << "in " << FontHeightOf(panel) << " px";
      EXPECT_EQ(row.panel->FontHeight(), asked);
      RECT now{};
      GetWindowRect(panel, &now);
      EXPECT_TRUE(EqualRect(&now, &place));
    }
  }
}

// The verdict on the held image's signature beside its version: the panel's
// window text is the verdict's word, and its hint (the hint window's text
// for it) the signing key's comment and the trusted comment, or the
// verdict's text. The panel takes no part in the Tab key's round.
TEST_F(Win32Window, SignatureWordAndHint) {
  struct Row {
    const char* name;
    bool image;
    SignatureVerdict verdict;
    const char* word;
    std::string hint;
  };
  const Row rows[] = {
      {"no image", false, SignatureVerdict::Signed, "None", "The signature of the image loaded into this utility"},
      {"signed", true, SignatureVerdict::Signed, "signed",
       "signed by a trusted key\nkey: Firmware team\ntrusted comment: timestamp:1765000000 file:fw.q37"},
      {"unsigned", true, SignatureVerdict::Unsigned, "unsigned", "no signature"},
      {"unknown key", true, SignatureVerdict::UnknownKey, "unknown_key",
       "signed by a key that this machine does not trust"},
      {"bad", true, SignatureVerdict::Bad, "bad_signature", "bad signature"},
      {"unreadable", true, SignatureVerdict::Unreadable, "unreadable_signature", "unreadable signature"},
  };
  TTheForm& form = Create();
  const HWND panel = win32::Window(form.Signature);
  EXPECT_EQ(GetWindowLongA(panel, GWL_STYLE) & WS_TABSTOP, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetImage();
    if (row.image) TheImage.CurrentRecord = ApplicationRecordOffset;
    TheImageSignature = {};
    TheImageSignature.verdict = row.verdict;
    TheImageSignature.keyComment = "Firmware team";
    TheImageSignature.trustedComment = "timestamp:1765000000\tfile:fw.q37";
    ShowVersions(form);
    EXPECT_EQ(TextOf(panel), row.word);
    EXPECT_EQ(form.Signature.Hint(), row.hint);
  }
}

// A Run value that is not a string: the creation's box says so, the display
// says that the entry cannot be read, and Clear removes it.
TEST_F(Win32Window, UnreadableEntryIsShownAndCleared) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, RunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExA(key, RunValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);

  BoxRecorder boxes;
  TTheForm& form = Create();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, ApplicationTitle);
  EXPECT_EQ(form.StartCheckVersion.Caption(), "Cannot read <QVR Load Check>");
  EXPECT_TRUE(form.StartClearButton.Visible());

  form.StartClearButton.Click();
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, RunKey, RunValue, RRF_RT_ANY, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(form.StartCheckVersion.Caption(), "None");
  EXPECT_FALSE(form.StartClearButton.Visible());
}

// The screen's pixels per inch must be those the test was started for
// (tests/windows/at-dpi), when it was started for some.
TEST(Win32Screen, HasTheDpiAskedFor) {
  const char* asked = std::getenv("QVR_EXPECTED_DPI");
  if (asked == nullptr) GTEST_SKIP() << "started for no particular DPI";
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(dpi, std::atoi(asked));
}

// Where a box's title bar leaves room for its caption: from its left edge,
// inside the frame, to the close button.
struct TitleRoom {
  int needed = 0;     // the caption's width in the title bar's font
  int available = 0;  // the title bar's width less its close button
};

TitleRoom RoomIn(HWND box) {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  const HFONT font = CreateFontIndirectA(&metrics.lfCaptionFont);
  const HDC dc = GetDC(box);
  const HGDIOBJ previous = SelectObject(dc, font);
  const std::string caption = TextOf(box);
  SIZE size{};
  GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(box, dc);
  DeleteObject(font);

  TITLEBARINFO bar{};
  bar.cbSize = sizeof bar;
  GetTitleBarInfo(box, &bar);
  // The caption starts a little in from the bar's left end, and the close
  // button stands at its right end, with a small gap before it.
  const int margins = 2 * GetSystemMetrics(SM_CXEDGE) + 2 * GetSystemMetrics(SM_CXBORDER);
  const int available = (bar.rcTitleBar.right - bar.rcTitleBar.left) - metrics.iCaptionWidth - margins;
  return {static_cast<int>(size.cx), available};
}

struct ShownBox {
  std::string caption;
  TitleRoom room;
  bool textWhole = false;
};

BOOL CALLBACK FindBox(HWND window, LPARAM found) {
  if (ClassOf(window) == "#32770" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Shows the system's box as the program does, reads it once it shows, and
// closes it.
ShownBox ShowAndRead(const std::string& text, const std::string& caption, std::uint32_t flags) {
  ShownBox shown;
  const DWORD thread = GetCurrentThreadId();
  std::thread reader([&] {
    HWND box = nullptr;
    for (int i = 0; i < 500 && box == nullptr; ++i) {
      EnumThreadWindows(thread, FindBox, reinterpret_cast<LPARAM>(&box));
      if (box == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (box == nullptr) return;
    shown.caption = TextOf(box);
    shown.room = RoomIn(box);
    // The box's text, in its own static control, fits it.
    const HWND label = GetDlgItem(box, 0xFFFF);
    if (label != nullptr) {
      RECT inside{};
      GetClientRect(label, &inside);
      const HDC dc = GetDC(label);
      const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
      RECT needed = inside;
      DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, previous);
      ReleaseDC(label, dc);
      shown.textWhole = needed.right <= inside.right && needed.bottom <= inside.bottom;
    }
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  platform::SystemMessageBox(text, caption, flags);
  reader.join();
  return shown;
}

// Every box the program shows, with its caption in the title bar whole and
// its text whole, at the screen's DPI: the narrow ones (a short text, one
// button) included.
TEST(Win32MessageBoxes, CaptionsAndTextsAreShownWhole) {
  EnsureApplication();
  struct Case {
    const char* text;
    const char* caption;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"No Code is loaded!", "Image Error", platform::MbOk | platform::MbServiceNotification},
      {"Kernel Not Present", "Image Error", platform::MbOkCancel | platform::MbServiceNotification},
      {"Can't exit while programming in progress", "Close Error", platform::MbOk},
      {"Cannot set registry key", "Error", platform::MbOk},
      {"No PCI Card present", "no PCI Card", platform::MbServiceNotification},
      {"Can't re-open own file", "Logic Error", platform::MbServiceNotification},
      {"Cannot open file", "Load Error", platform::MbServiceNotification},
      {"Programming failed @ block 9000", "Programming Error", platform::MbOk},
      {"", ApplicationTitle, platform::MbServiceNotification},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + ": " + c.text);
    const ShownBox shown = ShowAndRead(c.text, c.caption, c.flags);
    ASSERT_EQ(shown.caption, c.caption) << "no box showed";
    EXPECT_LE(shown.room.needed, shown.room.available);
    EXPECT_TRUE(shown.textWhole);
  }
}

}  // namespace
}  // namespace qvr
