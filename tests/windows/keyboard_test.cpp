// The Win32 window with the keyboard alone. The window runs its message loop
// on the test's main thread; a second thread plays the person: it types real
// key events (SendInput, which reach whichever control has the focus, as a
// keyboard's do) and reads the focus as the system sees it
// (GetGUIThreadInfo). After each step the focus must be on a control that is
// shown, enabled and whole inside the window, the one a person expects.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/run_mode.h"
#include "app/window/application.h"
#include "app/window/main_form.h"
#include "app/window/settings.h"
#include "app/window/win32/native.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "programming/run_engine.h"
#include "tests/programming/scripted_library.h"
#include "tests/programming/shared_card.h"
#include "tests/support/box_recorder.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/window_names.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

using namespace std::chrono_literals;
using test::BoxRecorder;

constexpr const char* RunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RunValue = "QVR Load Check";

// The image the program holds, and the card's firmware before a run.
constexpr std::uint32_t CardBefore = 0x04010000;    // Full Release 1.0.0
constexpr std::uint32_t ImageVersion = 0x04020100;  // Full Release 2.1.0

tool::ImageSpec Image() {
  tool::ImageSpec spec;
  spec.status = 4;
  spec.major = 2;
  spec.minor = 1;
  spec.patch = 0;
  spec.size = ApplicationRecordOffset + 4 * 128;
  return spec;
}

std::string SettingsKey() { return std::string("Software\\") + SettingsOrganization + "\\" + SettingsApplication; }

bool EntryThere() {
  return RegGetValueA(HKEY_LOCAL_MACHINE, RunKey, RunValue, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

class Win32Keyboard : public ::testing::Test {
 protected:
  Win32Keyboard() {
    EnsureApplication();
    ProgramNow = AutoClose = CarriesImage = false;
    FullHeight = 0;
    ExitCountdown = 10;
    if (RegGetValueA(HKEY_CURRENT_USER, SettingsKey().c_str(), RememberedFileValue, RRF_RT_ANY, nullptr, nullptr,
                     nullptr) == ERROR_SUCCESS) {
      remembered_ = ReadRememberedFile().text;
    }
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, RunKey, RunValue);
  }
  ~Win32Keyboard() override {
    form_.reset();
    TheForm = nullptr;
    TheRun = ProgrammingRun{};
    Unattended = false;
    ResetImage();
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, RunKey, RunValue);
    // The file name a load remembered goes back to what it was.
    if (remembered_) {
      WriteRememberedFile(*remembered_);
    } else {
      RegDeleteKeyValueA(HKEY_CURRENT_USER, SettingsKey().c_str(), RememberedFileValue);
    }
  }

  // Makes the window as the start-up does, shows it in front, and runs its
  // message loop here while `person` works from a thread of its own; the
  // loop goes on until the person is done, through the window's close.
  void Walk(const std::function<void()>& person) {
    form_ = std::make_unique<TTheForm>();
    form_->ProgrammingSettings.library = library_.Functions();
    TheForm = form_.get();
    form_->FormCreate();
    form_->Show();
    window_ = win32::Window(*form_);
    SetForegroundWindow(window_);
    gui_ = GetCurrentThreadId();
    std::atomic<bool> done = false;
    std::thread thread([&] {
      person();
      done = true;
      PostThreadMessageA(gui_, WM_QUIT, 0, 0);
    });
    while (!done) RunMessageLoop([this] { ++idle_; });
    thread.join();
  }

  // The person's side. Waits until the window's thread has taken everything
  // sent to it: its loop has found its queue empty twice since.
  void Settle() {
    const int from = idle_;
    for (int i = 0; i < 500 && idle_ < from + 2; ++i) {
      PostMessageA(window_, WM_NULL, 0, 0);
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(idle_, from + 2) << "the window's thread does not answer";
  }

  // Presses and lets go `key`, with Shift held when asked, as a keyboard
  // does: into the system's input, which hands it to the focused control.
  void Key(WORD key, bool shift = false) {
    std::vector<INPUT> strokes;
    const auto stroke = [&strokes](WORD vk, bool up) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = vk;
      input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      strokes.push_back(input);
    };
    if (shift) stroke(VK_SHIFT, false);
    stroke(key, false);
    stroke(key, true);
    if (shift) stroke(VK_SHIFT, true);
    ASSERT_EQ(SendInput(static_cast<UINT>(strokes.size()), strokes.data(), sizeof(INPUT)), strokes.size());
    Settle();
  }

  // Types `text` as characters.
  void Type(const std::string& text) {
    std::vector<INPUT> strokes;
    for (const char c : text) {
      for (const bool up : {false, true}) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = static_cast<WORD>(static_cast<unsigned char>(c));
        input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
        strokes.push_back(input);
      }
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(strokes.size()), strokes.data(), sizeof(INPUT)), strokes.size());
    Settle();
  }

  // The compact window's one control in reach: Configure has the focus, and
  // neither Tab nor Shift+Tab moves it to the controls below the edge.
  void ExpectTabKeepsTheFocusOnConfigure() {
    EXPECT_EQ(Focus(), "ConfigButton");
    for (const bool back : {false, true}) {
      Key(VK_TAB, back);
      EXPECT_EQ(Focus(), "ConfigButton");
    }
  }

  // The design's name of the control with the focus, after checking that a
  // person can see and use it.
  std::string Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(gui_, &info) == FALSE || info.hwndFocus == nullptr) return "(none)";
    const HWND focus = info.hwndFocus;
    std::string name = "(unnamed " + test::ClassOf(focus) + ")";
    for (const ControlDesign& c : Design) {
      if (c.name != nullptr && win32::Window(c.control(*form_)) == focus) name = c.name;
    }
    EXPECT_TRUE(IsWindowVisible(focus) != FALSE && IsWindowEnabled(focus) != FALSE) << name;
    RECT client{};
    GetClientRect(window_, &client);
    RECT place{};
    GetWindowRect(focus, &place);
    MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_TRUE(place.top >= 0 && place.left >= 0 && place.bottom <= client.bottom && place.right <= client.right)
        << name << " lies outside the window";
    return name;
  }

  std::string Comment() const { return test::TextOf(win32::Window(form_->Comment)); }

  // Lets the run go on until the comment line reads `text`.
  void WaitForComment(const std::string& text) {
    for (int i = 0; i < 500 && Comment() != text; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Comment(), text);
    Settle();
  }

  // Plays the card's restart: back with `version`.
  void CardBack(std::uint32_t version) {
    card_.SetWord(InterfaceHeader::FirmwareVersion, version);
    card_.SetWord(InterfaceHeader::Magic, ImageMagic);
  }

  test::SharedCard card_{CardBefore};
  test::ScriptedLibrary library_{[](const std::vector<std::uint8_t>&, int) { return 1; }};
  std::optional<std::string> remembered_;
  std::unique_ptr<TTheForm> form_;
  HWND window_ = nullptr;
  DWORD gui_ = 0;
  std::atomic<int> idle_ = 0;
};

// The log-on check's compact run fails; the person recovers with the
// keyboard: Configure, the Program Card page, Program (which now succeeds),
// Load, Set, Clear and Exit.
TEST_F(Win32Keyboard, EveryTaskWithKeysAlone) {
  test::TempDir folder("qvr-keyboard");
  const std::string file = folder / "new.q37";
  ASSERT_EQ(tool::WriteSRecordFile(file, Image()), std::nullopt);
  tool::HoldImage(tool::MakeImage(Image()));
  CarriesImage = ProgramNow = AutoClose = true;
  BoxRecorder boxes;

  Walk([&] {
    // The card comes back with its old firmware: the run failed, and the
    // compact window gives the focus to Configure, its one control, which
    // Tab does not leave for the controls below the edge.
    WaitForComment("Card Resetting");
    EXPECT_EQ(Focus(), "ExitButton");
    CardBack(CardBefore);
    WaitForComment("Programming Failed");
    ExpectTabKeepsTheFocusOnConfigure();

    // Configure: the full window, Exit takes the focus; the failure stays
    // said.
    Key(VK_SPACE);
    EXPECT_EQ(form_->Height(), FullHeight);
    EXPECT_EQ(Focus(), "ExitButton");
    EXPECT_EQ(Comment(), "Programming Failed");

    // To the Program Card page and its first control.
    Key(VK_TAB);
    EXPECT_EQ(Focus(), "PageControl");
    Key(VK_RIGHT);
    EXPECT_EQ(form_->PageControl.ActivePageIndex(), 1);
    Key(VK_TAB);
    EXPECT_EQ(Focus(), "ProgramButton");

    // Program: while the run keeps the button disabled the page control
    // holds the focus, and the button has it back when the run is over.
    Key(VK_SPACE);
    EXPECT_FALSE(form_->ProgramButton.Enabled());
    EXPECT_EQ(Focus(), "PageControl");
    WaitForComment("Card Resetting");
    EXPECT_EQ(Focus(), "PageControl");
    CardBack(ImageVersion);
    WaitForComment("Card Programmed");
    EXPECT_EQ(Focus(), "ProgramButton");

    // Load: the file's name typed into its box.
    Key(VK_TAB);
    EXPECT_EQ(Focus(), "LoadButton");
    Key(VK_TAB);
    EXPECT_EQ(Focus(), "FileName");
    Type(file);
    EXPECT_EQ(form_->FileName.Text(), file);
    Key(VK_TAB, true);
    EXPECT_EQ(Focus(), "LoadButton");
    Key(VK_SPACE);
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text;
    EXPECT_EQ(TheImage.CurrentRecord, ApplicationRecordOffset);
    EXPECT_EQ(Focus(), "LoadButton");

    // Set, on the Startup Configuration page: no entry yet, so Clear is
    // hidden and Set is the page's first control.
    Key(VK_TAB, true);
    Key(VK_TAB, true);
    EXPECT_EQ(Focus(), "PageControl");
    Key(VK_LEFT);
    EXPECT_EQ(form_->PageControl.ActivePageIndex(), 0);
    Key(VK_TAB);
    EXPECT_EQ(Focus(), "StartSetButton");
    Key(VK_SPACE);
    EXPECT_TRUE(EntryThere());
    EXPECT_TRUE(form_->StartClearButton.Visible());
    EXPECT_EQ(Focus(), "StartSetButton");

    // Clear hides itself: the focus goes to its partner.
    Key(VK_TAB, true);
    EXPECT_EQ(Focus(), "StartClearButton");
    Key(VK_SPACE);
    EXPECT_FALSE(EntryThere());
    EXPECT_FALSE(form_->StartClearButton.Visible());
    EXPECT_EQ(Focus(), "StartSetButton");

    // Exit, back round the tab order.
    Key(VK_TAB, true);
    Key(VK_TAB, true);
    EXPECT_EQ(Focus(), "ExitButton");
    Key(VK_SPACE);
    EXPECT_FALSE(form_->Visible());
  });
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The countdown's compact window: the focus starts on Configure, inside the
// window, and stays there; Space opens the full window, where Exit has it.
TEST_F(Win32Keyboard, CountdownStartsOnConfigure) {
  tool::HoldImage(tool::MakeImage(Image()));
  CarriesImage = AutoClose = true;
  Walk([&] {
    Settle();
    EXPECT_TRUE(form_->ExitTimer.Enabled());
    ExpectTabKeepsTheFocusOnConfigure();
    Key(VK_SPACE);
    EXPECT_FALSE(form_->ExitTimer.Enabled());
    EXPECT_EQ(Focus(), "ExitButton");
    Key(VK_SPACE);
    EXPECT_FALSE(form_->Visible());
  });
}

}  // namespace
}  // namespace qvr
