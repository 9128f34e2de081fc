// The loader on Windows, end to end under Wine: the simulated card in its
// own process, a copy of qvrload.exe packed with a newer image and run as a
// Run value runs it, its boxes answered and its window watched by the test,
// and the startup check's Set and Clear buttons against the registry.
#include <windows.h>

#include <gtest/gtest.h>
#include <oleacc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/firmware_image.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/simulated_card.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/desktop_watch.h"
#include "tests/windows/window_names.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Click;
using test::DesktopWatch;
using test::Find;
using test::FindLoaderWindow;
using test::NewerImage;
using test::ReadFile;
using test::SetVariable;

constexpr const char* RunKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RunValue = "QVR Load Check";

test::ProgramRun RegQuery() {
  return test::RunProgram("C:\\windows\\system32\\reg.exe", {"query", RunKey, "/v", RunValue});
}

// The data of the string value in what `reg query` shows: the rest of the
// line after "REG_SZ" and the spaces that follow it.
std::string ValueData(const std::string& shown) {
  const auto type = shown.find("REG_SZ");
  if (type == std::string::npos) return {};
  const auto start = shown.find_first_not_of(' ', type + 6);
  const auto end = shown.find('\n', start);
  return start == std::string::npos ? std::string() : shown.substr(start, end - start);
}

struct Outcome {
  test::ProgramRun run;
  bool windowSeen = false;
  std::string boxes;
  std::set<std::string> texts;
};

// A card and a loader of the test's own: a mapping name nobody else uses,
// the loader packed with `image_` beside the interface library it imports.
class WindowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    card_.emplace(folder_, "qvr-windows-e2e");
    // Short limits, so that a card that fails ends a run quickly.
    SetVariable("QVR_ANSWER_LIMIT_MS", "1000");
    SetVariable("QVR_RESTART_LIMIT_MS", "2000");
    fs::copy_file(QVR_INTERFACE_LIBRARY, folder_ / "QVRZORVA.DLL");
  }

  void TearDown() override { card_.reset(); }

  void PackLoader(const tool::ImageSpec& spec) {
    image_ = tool::MakeImage(spec);
    ASSERT_FALSE(image_.empty());
    ASSERT_EQ(tool::PackImage(QVR_LOADER_PATH, image_, ApplicationRecordOffset, Loader()), std::nullopt);
  }

  void StartCard(const std::vector<std::string>& options) { card_->Start(options); }

  std::string CardStatus() const { return card_->Status(); }
  void ExpectStatus(const std::vector<std::string>& lines) const {
    const std::string status = CardStatus();
    for (const auto& line : lines) EXPECT_NE(status.find(line), std::string::npos) << line << "\n" << status;
  }

  std::string Loader() const { return (folder_ / "qvrload.exe").string(); }
  fs::path FlashPath() const { return card_->FlashPath(); }

  // The log-on check as the Run value starts it: the path, two spaces,
  // StartupCheck. Ended from outside once `limit` has passed.
  Outcome Check(std::chrono::milliseconds limit = 90s) const {
    DesktopWatch watch;
    Outcome outcome;
    outcome.run = test::RunCommandLine("\"" + Loader() + "\"  StartupCheck", {.limit = limit});
    watch.Stop();
    outcome.windowSeen = watch.WindowSeen();
    outcome.boxes = watch.Boxes();
    outcome.texts = watch.Texts();
    return outcome;
  }

  // The flash equals the image below `upTo` and is erased from there on.
  void ExpectFlashHoldsImageUpTo(std::uint32_t upTo) const {
    // The card writes its flash as it restarts, after it took the end
    // command: a loader whose run failed may end first.
    std::error_code error;
    for (int i = 0; i < 200 && fs::file_size(FlashPath(), error) != ImageSize; ++i) std::this_thread::sleep_for(20ms);
    const auto flash = ReadFile(FlashPath());
    auto expected = image_;
    expected.resize(ImageSize, 0xFF);
    ASSERT_EQ(flash.size(), expected.size()) << "no flash written";
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + upTo, expected.begin()))
        << "flash differs from the image below 0x" << std::hex << upTo;
    EXPECT_TRUE(std::all_of(flash.begin() + upTo, flash.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "flash written from 0x" << std::hex << upTo;
  }

  test::TempDir temp_{"qvr-windows-e2e"};
  const fs::path folder_ = temp_.Path();
  std::optional<test::SimulatedCard> card_;
  std::vector<std::uint8_t> image_;
};

struct CheckCase {
  const char* name;
  std::vector<std::string> cardOptions;
  int exitCode;
  std::string boxes;                // every box shown, "caption: text" lines
  std::uint32_t flashUpTo;          // the flash holds the image below this, erased above
  std::vector<std::string> status;  // lines of the card's status afterwards
  bool nextCheckSilent;
};

class StartupCheck : public WindowsEndToEnd, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(StartupCheck, ProgramsTheCardAndEndsTruthfully) {
  const CheckCase& c = GetParam();
  PackLoader(NewerImage());
  std::vector<std::string> options = {"--firmware-version", "1.0.0", "--status", "4"};
  options.insert(options.end(), c.cardOptions.begin(), c.cardOptions.end());
  StartCard(options);

  const Outcome first = Check();
  EXPECT_EQ(first.run.exitCode, c.exitCode) << first.run.output << first.boxes;
  EXPECT_TRUE(first.windowSeen) << "the window shows while the card is programmed";
  EXPECT_EQ(first.boxes, c.boxes);
  ExpectFlashHoldsImageUpTo(c.flashUpTo);
  ExpectStatus(c.status);

  const Outcome next = Check();
  if (c.nextCheckSilent) {
    EXPECT_EQ(next.run.exitCode, 0) << next.run.output << next.boxes;
    EXPECT_FALSE(next.windowSeen) << "an up-to-date card shows nothing";
    EXPECT_EQ(next.boxes, "");
  } else {
    EXPECT_TRUE(next.windowSeen) << "a card without firmware is programmed again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, StartupCheck,
    ::testing::Values(CheckCase{"Programs",
                                {},
                                0,
                                "",
                                ImageSize,
                                {"firmware: Full Release 2.1.0", "card state: 0x00000001", "runs: 1 started, 1 ended",
                                 "refused blocks: 0", "area B + 8 writes: 2, last: 0x1 0x1"},
                                true},
                      CheckCase{"ReprogramsTwice",
                                {"--reprogram", "2"},
                                0,
                                "",
                                ImageSize,
                                {"firmware: Full Release 2.1.0", "runs: 3 started, 3 ended"},
                                true},
                      CheckCase{"RefusedBlock",
                                {"--refuse-block", "0x9000"},
                                1,
                                "Programming Error: Programming failed @ block 9000\n",
                                0x9000,
                                {"card state: 0x00000000", "runs: 1 started, 1 ended", "refused blocks: 1"},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

template <typename Condition>
bool Await(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The loader's window once its controls are made; nullptr when it did not
// show in time.
HWND AwaitLoaderWindow() {
  HWND window = nullptr;
  const bool shown = Await([&] {
    window = FindLoaderWindow();
    return window != nullptr && Find(window, "Clear") != nullptr;
  });
  return shown ? window : nullptr;
}

// Two log-on checks at once on one card: one programs it, the other waits
// for that run and then finds the card up to date.
TEST_F(WindowsEndToEnd, TwoLoadersStartedTogether) {
  PackLoader(NewerImage());
  StartCard({"--firmware-version", "1.0.0", "--status", "4", "--reply-delay-us", "200"});
  Outcome first, second;
  std::thread a([&] { first = Check(); });
  std::thread b([&] { second = Check(); });
  a.join();
  b.join();
  EXPECT_EQ(first.run.exitCode, 0) << first.run.output << first.boxes;
  EXPECT_EQ(second.run.exitCode, 0) << second.run.output << second.boxes;
  ExpectFlashHoldsImageUpTo(ImageSize);
  ExpectStatus({"firmware: Full Release 2.1.0", "card state: 0x00000001", "runs: 1 started, 1 ended"});
}

// A log-on check that cannot make its window leaves the card alone and says
// so, instead of programming it with nothing to follow the run to its end.
// Needs a process without a display: ctest runs it as windows.NoDisplay.
TEST_F(WindowsEndToEnd, NoWindowLeavesTheCardAlone) {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') GTEST_SKIP() << "runs without a display, as windows.NoDisplay";
  PackLoader(NewerImage());
  StartCard({"--firmware-version", "1.0.0", "--status", "4"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second finds the card as the first left it: not locked, not touched.
    const auto blind = test::RunCommandLine("\"" + Loader() + "\"  StartupCheck", {.limit = 60s});
    EXPECT_EQ(blind.exitCode, 1) << blind.output;
    EXPECT_NE(blind.output.find("qvrload: The window cannot be created: the card is left as it is\n"),
              std::string::npos)
        << blind.output;
    EXPECT_EQ(blind.output.find("Waiting for another programming run"), std::string::npos) << blind.output;
  }
  ExpectStatus({"firmware: Full Release 1.0.0", "runs: 0 started, 0 ended", "area B + 8 writes: 0"});
}

// A loader ended from outside in the middle of a run leaves its lock
// abandoned and the run marker in the card; the next one takes the lock and
// programs the card again.
TEST_F(WindowsEndToEnd, LoaderEndedMidRunThenStartedAgain) {
  PackLoader(NewerImage());
  StartCard({"--firmware-version", "1.0.0", "--status", "4", "--reply-delay-us", "5000"});
  const Outcome ended = Check(1500ms);
  EXPECT_NE(ended.run.exitCode, 0) << ended.run.output;
  ExpectStatus({"firmware: Full Release 1.0.0", "runs: 1 started, 0 ended"});

  const Outcome again = Check();
  EXPECT_EQ(again.run.exitCode, 0) << again.run.output << again.boxes;
  ExpectFlashHoldsImageUpTo(ImageSize);
  ExpectStatus({"firmware: Full Release 2.1.0", "card state: 0x00000001"});
  EXPECT_EQ(Check().run.exitCode, 0) << "the card is up to date";
}

// Set writes the Run value that runs this loader with StartupCheck, that
// command ends silently on the up-to-date card, and Clear deletes the value.
TEST_F(WindowsEndToEnd, SetAndClearTheStartupCheck) {
  // Same firmware as the card, release status 2: the full controls.
  tool::ImageSpec spec = NewerImage();
  spec.status = 2;
  PackLoader(spec);
  StartCard({"--firmware-version", "2.1.0", "--status", "2"});
  ASSERT_NE(RegQuery().exitCode, 0) << "no startup check before the test";

  test::ProgramRun run;
  std::thread loader([&] { run = test::RunProgram(Loader(), {}, {.limit = 90s}); });
  HWND window = AwaitLoaderWindow();
  EXPECT_NE(window, nullptr) << "the window did not show";
  if (window != nullptr && Click(window, "Set")) {
    std::string value;
    EXPECT_TRUE(Await([&] {
      value = RegQuery().output;
      return value.find(RunValue) != std::string::npos;
    }));
    // The loader's own full path, without quotes, two spaces, the parameter.
    const std::string command = ValueData(value);
    EXPECT_TRUE(command.ends_with("\\qvrload.exe  StartupCheck")) << value;
    EXPECT_FALSE(command.starts_with("\"")) << value;

    // The value, run as the system runs it at log-on: the card is up to
    // date, so the check ends silently.
    if (!command.empty()) {
      DesktopWatch watch;
      const auto logOn = test::RunCommandLine(command, {.limit = 60s});
      watch.Stop();
      EXPECT_EQ(logOn.exitCode, 0) << logOn.output;
      EXPECT_EQ(watch.Boxes(), "");
    }

    EXPECT_TRUE(Click(window, "Clear"));
    EXPECT_TRUE(Await([] { return RegQuery().exitCode != 0; })) << RegQuery().output;
  } else {
    ADD_FAILURE() << "no Set button to press";
  }
  if (window != nullptr) PostMessageA(window, WM_CLOSE, 0, 0);
  loader.join();
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// What a screen reader in a process of its own reads of one control: its
// window text, and its accessible object's name, role and value where the
// object can be had.
struct ReadControl {
  std::string text;
  bool object = false;  // AccessibleObjectFromWindow answered
  HRESULT result = S_OK;
  std::string name, value;
  long role = 0;
  long state = 0;
};

std::string Narrow(BSTR text) {
  if (text == nullptr) return {};
  const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(length, 1)), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(std::strlen(narrow.c_str()));
  SysFreeString(text);
  return narrow;
}

ReadControl Read(HWND control) {
  ReadControl read;
  // Asked of the control itself: from another process the window's own
  // title is all GetWindowText gives, and an edit keeps its text apart.
  char text[512] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                      &length);
  read.text = text;
  IAccessible* object = nullptr;
  read.result = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                           reinterpret_cast<void**>(&object));
  if (FAILED(read.result) || object == nullptr) return read;
  read.object = true;
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR said = nullptr;
  if (SUCCEEDED(object->get_accName(self, &said))) read.name = Narrow(said);
  said = nullptr;
  if (SUCCEEDED(object->get_accValue(self, &said))) read.value = Narrow(said);
  VARIANT role{};
  if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) read.role = role.lVal;
  VARIANT state{};
  if (SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4) read.state = state.lVal;
  object->Release();
  return read;
}

BOOL CALLBACK CollectControl(HWND control, LPARAM found) {
  reinterpret_cast<std::vector<HWND>*>(found)->push_back(control);
  return TRUE;
}

// The full window read from outside the loader: every panel, the file name
// box and the progress bar are called by what they are and give their text
// (how far the bar is) as their value; the buttons by their own texts.
TEST_F(WindowsEndToEnd, ScreenReaderReadsTheControls) {
  tool::ImageSpec spec = NewerImage();  // 2.1.0
  spec.status = 2;
  PackLoader(spec);
  StartCard({"--firmware-version", "2.1.0", "--status", "2"});

  test::ProgramRun run;
  std::thread loader([&] { run = test::RunProgram(Loader(), {}, {.limit = 90s}); });
  HWND window = AwaitLoaderWindow();
  EXPECT_NE(window, nullptr) << "the window did not show";
  if (window != nullptr) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::vector<HWND> controls;
    EnumChildWindows(window, CollectControl, reinterpret_cast<LPARAM>(&controls));
    std::vector<ReadControl> reads;
    for (const HWND control : controls) reads.push_back(Read(control));

    struct Named {
      const char* name;
      long role;
      std::string value;
    };
    const Named named[] = {
        {"Currently loaded version", ROLE_SYSTEM_STATICTEXT, "2.1.0"},
        {"Currently loaded status", ROLE_SYSTEM_STATICTEXT, "Alpha Test"},
        {"This image's version", ROLE_SYSTEM_STATICTEXT, "2.1.0"},
        {"This image's status", ROLE_SYSTEM_STATICTEXT, "Alpha Test"},
        {"This image's compile time", ROLE_SYSTEM_STATICTEXT, "on  " + spec.date + "  at  " + spec.time + "\n"},
        {"This image's signature", ROLE_SYSTEM_STATICTEXT, "unsigned"},
        {"Startup check", ROLE_SYSTEM_STATICTEXT, "None"},
        {"Programming progress", ROLE_SYSTEM_PROGRESSBAR, "0%"},
    };
    for (const Named& n : named) {
      SCOPED_TRACE(n.name);
      const auto found =
          std::find_if(reads.begin(), reads.end(), [&](const ReadControl& r) { return r.name == n.name; });
      ASSERT_NE(found, reads.end()) << "no control is called so";
      EXPECT_EQ(found->role, n.role);
      EXPECT_EQ(found->value, n.value);
      if (n.role == ROLE_SYSTEM_STATICTEXT) {
        EXPECT_EQ(found->text, n.value) << "the panel shows its value";
      }
    }
    // The file name box: what it holds, whatever a test before left there.
    const auto box =
        std::find_if(reads.begin(), reads.end(), [](const ReadControl& r) { return r.name == "S-Record file name"; });
    ASSERT_NE(box, reads.end());
    EXPECT_EQ(box->role, ROLE_SYSTEM_TEXT);
    EXPECT_EQ(box->value, box->text);

    // The labels, by their texts.
    for (const char* label :
         {"Currently Loaded:", "This Image:", "Version:", "Status:", "Compiled:", "Startup Check:",
          "This facility allows you to set an automatic check at startup", "correct version of the firmware.",
          "These buttons allow you to unconditionally program", "new firmware image from an S-Record file."}) {
      SCOPED_TRACE(label);
      const auto found =
          std::find_if(reads.begin(), reads.end(), [&](const ReadControl& r) { return r.text == label; });
      ASSERT_NE(found, reads.end()) << "no such window text";
      EXPECT_EQ(found->name, label);
    }

    // The buttons, as the system's own objects call them. Wine's object for
    // a button knows no more than that it is a window: its role is the
    // client area's, where Windows says push button.
    for (const char* button :
         {"Exit", "Configure", "Set", "Clear", "Program card with image", "Load image from File:", "Browse..."}) {
      SCOPED_TRACE(button);
      const auto found =
          std::find_if(reads.begin(), reads.end(), [&](const ReadControl& r) { return r.text == button; });
      ASSERT_NE(found, reads.end()) << "no such window text";
      EXPECT_EQ(found->name, button);
      EXPECT_TRUE(found->role == ROLE_SYSTEM_PUSHBUTTON || found->role == ROLE_SYSTEM_CLIENT) << found->role;
      // Exit has the focus as the full window opens.
      EXPECT_EQ((found->state & STATE_SYSTEM_FOCUSED) != 0, std::string(button) == "Exit") << found->state;
      if (found->role != ROLE_SYSTEM_PUSHBUTTON) {
        std::printf("button \"%s\": the system's object answers role %ld, not push button (%ld)\n", button, found->role,
                    static_cast<long>(ROLE_SYSTEM_PUSHBUTTON));
      }
    }
    CoUninitialize();
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  loader.join();
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
}  // namespace qvr
