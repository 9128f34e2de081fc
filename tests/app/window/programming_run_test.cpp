// The window's side of a programming run, offscreen: the Program button's
// checks, the progress timer driven tick by tick, and a card in shared memory
// played by the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/run_mode.h"
#include "app/window/application.h"
#include "app/window/main_form.h"
#include "app/window/qt/native.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "image/validate.h"
#include "platform/signature_settings.h"
#include "programming/run_engine.h"
#include "tests/programming/scripted_library.h"
#include "tests/programming/shared_card.h"
#include "tests/support/box_recorder.h"
#include "tests/support/temp_dir.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

using test::Box;
using test::BoxRecorder;
using test::ScriptedLibrary;
using test::SharedCard;

constexpr std::uint32_t Resetting = InterfaceHeader::MagicWhileProgramming;
constexpr std::uint32_t Untouched = 0xDEADBEEF;
// 37 non-empty blocks: one in each of the eight cleared 4 KB pages below the
// record, and 29 of application.
constexpr std::uint32_t SmallApplication = ApplicationRecordOffset + 29 * 128;

// A value the worker thread changes, waited for from the test's thread.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 30000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// The card's answers, let out one command at a time by the test.
class Gate {
 public:
  void Open(int commands) { permits_ += commands; }
  void OpenAll() { permits_ = 1 << 30; }
  void Close() { permits_ = 0; }
  std::int32_t Answer() {
    if (permits_.fetch_sub(1) > 0) return 1;
    permits_.fetch_add(1);
    return 0;
  }

 private:
  std::atomic<int> permits_{0};
};

// Holds the worker inside the write of its end command until released.
class EndLatch {
 public:
  void Hold(const std::vector<std::uint8_t>& block) {
    if (ScriptedLibrary::Command(block) != InterfaceBlock::CommandEnd) return;
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool WaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reached_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

std::int32_t NonEmptyBlocks() {
  std::int32_t count = 0;
  for (std::uint32_t offset = 0; offset < ImageSize; offset += 128) {
    auto block = TheImage.Data.begin() + offset;
    if (std::any_of(block, block + 128, [](std::uint8_t b) { return b != 0xFF; })) ++count;
  }
  return count;
}

std::size_t StartCommands(const ScriptedLibrary& library) {
  auto writes = library.Writes();
  return std::count_if(writes.begin(), writes.end(),
                       [](auto& w) { return ScriptedLibrary::Command(w.block) == InterfaceBlock::CommandStart; });
}

class SupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (settings_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (settings_ / "machine").c_str(), 1);
    ProgramNow = AutoClose = CarriesImage = false;
    FullHeight = 0;
    ExitCountdown = 10;
    LoadImage(SmallApplication);
    library_.SetScript([this](const std::vector<std::uint8_t>&, int) { return gate_.Answer(); });
    library_.SetWriteHook([this](const std::vector<std::uint8_t>& block) { endLatch_.Hold(block); });
    runSettings_.library = library_.Functions();
    // The gate, not the limit, decides when the card answers here.
    runSettings_.limits.answer = std::chrono::minutes(5);
    card_.SetRunWord(Untouched);
  }

  void TearDown() override {
    Unattended = false;
    gate_.OpenAll();
    endLatch_.Release();
    TheRun = ProgrammingRun{};
    form_.reset();
    ResetImage();
  }

  // A valid image of `size` application bytes, as the start-up holds it.
  static void LoadImage(std::uint32_t size) {
    tool::ImageSpec spec;
    spec.status = 4;
    spec.major = 3;
    spec.minor = 2;
    spec.patch = 1;
    spec.size = size;
    const auto image = tool::MakeImage(spec);
    ASSERT_FALSE(image.empty());
    tool::HoldImage(image);
  }

  // The window as the start-up makes it, shown offscreen.
  TTheForm& Create() {
    form_ = std::make_unique<TTheForm>();
    form_->ProgrammingSettings = runSettings_;
    form_->FormCreate();
    form_->Show();
    return *form_;
  }

  // Lets the worker run to its end and waits for it.
  void FinishWorker() {
    gate_.OpenAll();
    endLatch_.Release();
    ASSERT_TRUE(Eventually([&] { return !TheRun.worker->Running; }));
  }

  void Tick() { form_->ProgressTimerTimer(); }
  std::string CommentText() const { return form_->Comment.Caption(); }

  // The state of the window and the card memory that a run touches.
  void ExpectRunStarted(std::int32_t total) {
    ASSERT_TRUE(TheRun.worker);
    EXPECT_EQ(TheRun.worker->TotalBlocks, total);
    EXPECT_EQ(card_.RunWord(), 1u);
    EXPECT_EQ(card_.Word(InterfaceHeader::Magic), Resetting);
    EXPECT_TRUE(form_->ProgressBar.Visible());
    EXPECT_EQ(form_->ProgressBar.Min(), 0);
    EXPECT_EQ(form_->ProgressBar.Max(), total);
    EXPECT_EQ(form_->ProgressBar.Position(), 0);
    EXPECT_TRUE(form_->ProgressTimer.Enabled());
    EXPECT_FALSE(form_->ProgramButton.Enabled());
    EXPECT_FALSE(form_->LoadButton.Enabled());
  }

  void ExpectNoRun(const std::string& comment) {
    EXPECT_FALSE(TheRun.worker);
    EXPECT_EQ(CommentText(), comment);
    EXPECT_EQ(card_.RunWord(), Untouched);
    EXPECT_EQ(card_.Word(InterfaceHeader::Magic), ImageMagic);
    EXPECT_TRUE(library_.Calls().empty());
    EXPECT_FALSE(form_->ProgressTimer.Enabled());
    EXPECT_TRUE(form_->ProgramButton.Enabled());
    EXPECT_TRUE(form_->LoadButton.Enabled());
  }

  test::TempDir settings_{"qvr-supervision"};
  SharedCard card_{0x03010000};
  Gate gate_;
  EndLatch endLatch_;
  ScriptedLibrary library_;
  RunSettings runSettings_;  // what the window's runs are given
  std::unique_ptr<TTheForm> form_;
};

// The Program button's checks of the image.

struct ButtonCase {
  const char* name;
  enum { Empty, Invalid, Valid } image;
  int answer;  // to a validation question
  bool asks;   // a validation question is shown
  bool runs;
};

class ProgramButton : public SupervisionTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ProgramButton, ChecksTheImageBeforeARun) {
  const ButtonCase& c = GetParam();
  if (c.image == ButtonCase::Empty) ResetImage();
  if (c.image == ButtonCase::Invalid) TheImage.Data[ApplicationRecordOffset + 0x200] ^= 0x01;
  const auto validation = ValidateImage();
  if (c.image != ButtonCase::Empty) {
    ASSERT_EQ(validation.has_value(), c.image == ButtonCase::Invalid);
  }

  BoxRecorder boxes([&](const Box&) { return c.answer; });
  Create();
  form_->Comment.SetCaption("before");
  form_->ProgramButtonClick();

  std::vector<Box> expected;
  if (c.image == ButtonCase::Empty) expected.push_back({"No Code is loaded!", "Image Error", 0x200000});
  if (c.asks) expected.push_back({*validation, "Image Error", 0x200001});
  EXPECT_EQ(boxes.Boxes(), expected);
  if (c.runs) {
    EXPECT_EQ(CommentText(), "Programming");
    ExpectRunStarted(NonEmptyBlocks());
  } else {
    ExpectNoRun("before");
  }
}

INSTANTIATE_TEST_SUITE_P(Supervision, ProgramButton,
                         ::testing::Values(ButtonCase{"NothingLoaded", ButtonCase::Empty, 1, false, false},
                                           ButtonCase{"InvalidAnsweredCancel", ButtonCase::Invalid, 2, true, false},
                                           ButtonCase{"InvalidAnsweredOk", ButtonCase::Invalid, 1, true, true},
                                           ButtonCase{"Valid", ButtonCase::Valid, 2, false, true}),
                         [](const auto& info) { return info.param.name; });

// The signature's question: a person pressing Program is asked about an
// image without a good signature where the machine's policy holds runs to
// their signature, with the verdict in the question; the start-up's own run
// was held to the policy before the window, and is not asked again.
struct SignatureCase {
  const char* name;
  const char* policy;
  SignatureVerdict verdict;
  bool onStart;  // the start-up's run (ProgramNow), not the button
  int answer;
  bool asks;
  bool runs;
};

class SignatureQuestion : public SupervisionTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureQuestion, AsksWhereThePolicyHoldsRunsToTheirSignature) {
  const SignatureCase& c = GetParam();
  test::TempDir config("qvr-signature-question");
  std::ofstream(config / "policy") << "signatures = " << c.policy << "\n";
  ::setenv(platform::ConfigFolderVariable, config.Path().c_str(), 1);
  TheImageSignature = {};
  TheImageSignature.verdict = c.verdict;
  TheImageSignature.signaturePath = "firmware.q37.minisig";
  TheImageSignature.keyId = "0123456789ABCDEF";
  TheImageSignature.detail = "the signature does not match the file";

  BoxRecorder boxes([&](const Box&) { return c.answer; });
  Create();
  form_->Comment.SetCaption("before");
  if (c.onStart) {
    form_->ProgramOnStart();
  } else {
    form_->ProgramButtonClick();
  }
  ::unsetenv(platform::ConfigFolderVariable);
  TheImageSignature = {};

  if (c.asks) {
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const std::string question = boxes.Boxes()[0].text;
    EXPECT_NE(question.find(std::string("The signature policy \"") + c.policy + "\""), std::string::npos) << question;
    EXPECT_NE(question.find(c.verdict == SignatureVerdict::Unsigned ? "no signature" : "bad signature by key"),
              std::string::npos)
        << question;
  } else {
    EXPECT_TRUE(boxes.Boxes().empty());
  }
  if (c.runs) {
    EXPECT_EQ(CommentText(), "Programming");
    ExpectRunStarted(NonEmptyBlocks());
  } else {
    ExpectNoRun("before");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Supervision, SignatureQuestion,
    ::testing::Values(
        SignatureCase{"PolicyOffUnsigned", "off", SignatureVerdict::Unsigned, false, 2, false, true},
        SignatureCase{"UnattendedUnsignedOk", "unattended", SignatureVerdict::Unsigned, false, 1, true, true},
        SignatureCase{"UnattendedUnsignedCancel", "unattended", SignatureVerdict::Unsigned, false, 2, true, false},
        SignatureCase{"AlwaysBadCancel", "always", SignatureVerdict::Bad, false, 2, true, false},
        SignatureCase{"AlwaysSigned", "always", SignatureVerdict::Signed, false, 2, false, true},
        SignatureCase{"StartUpRunNotAskedAgain", "always", SignatureVerdict::Unsigned, true, 2, false, true}),
    [](const auto& info) { return info.param.name; });

// Starting a run disables the button that has the focus; the focus must not
// pass on to the file name box, where one keystroke would overwrite the name.
TEST_F(SupervisionTest, StartingARunKeepsTheFocusOutOfTheFileName) {
  BoxRecorder boxes;
  Create();
  QWidget* window = qt::Widget(*form_);
  window->activateWindow();
  form_->ProgramButton.SetFocus();
  ASSERT_TRUE(form_->ProgramButton.Focused());
  ASSERT_EQ(window->focusWidget(), qt::Widget(form_->ProgramButton));
  form_->ProgramButtonClick();
  ASSERT_TRUE(TheRun.worker);
  EXPECT_FALSE(form_->FileName.Focused());
  EXPECT_NE(window->focusWidget(), qt::Widget(form_->FileName));
  // The page control's own tab bar holds it.
  EXPECT_TRUE(qt::Widget(form_->PageControl)->isAncestorOf(window->focusWidget()));
}

// A tick with no worker does nothing, whatever the card shows.
TEST_F(SupervisionTest, TickWithoutWorkerDoesNothing) {
  struct Row {
    std::uint32_t magic;
    std::uint8_t stateByte;
  };
  Create();
  for (const Row& row : {Row{ImageMagic, 0x00}, Row{Resetting, 0x00}, Row{ImageMagic, 0x02}}) {
    card_.SetWord(InterfaceHeader::Magic, row.magic);
    card_.SetByte(InterfaceHeader::CardStateByte, row.stateByte);
    form_->Comment.SetCaption("idle");
    Tick();
    EXPECT_EQ(CommentText(), "idle");
    EXPECT_EQ(card_.Word(InterfaceHeader::Magic), row.magic);
    EXPECT_EQ(card_.RunWord(), Untouched);
    EXPECT_FALSE(TheRun.worker);
    EXPECT_TRUE(library_.Calls().empty());
  }
}

// A run as the window sees it, from the button to the card's return.
TEST_F(SupervisionTest, RunFromButtonToProgrammedCard) {
  BoxRecorder boxes;
  Create();
  ASSERT_TRUE(form_->ExitButton.Visible());
  form_->ProgramButtonClick();
  EXPECT_EQ(CommentText(), "Programming");
  ExpectRunStarted(37);

  // Start command not answered yet: the window may still be closed.
  Tick();
  EXPECT_EQ(CommentText(), "0 blocks out of 37 programmed");
  EXPECT_TRUE(form_->ExitButton.Visible());
  EXPECT_TRUE(form_->FormCloseQuery());

  // The first block acknowledged: Exit goes, and a close is refused.
  gate_.Open(2);
  ASSERT_TRUE(Eventually([&] { return TheRun.worker->BlocksDone == 1; }));
  Tick();
  EXPECT_EQ(CommentText(), "1 blocks out of 37 programmed");
  EXPECT_EQ(form_->ProgressBar.Position(), 1);
  EXPECT_FALSE(form_->ExitButton.Visible());
  form_->Close();
  EXPECT_TRUE(form_->Visible());
  EXPECT_EQ(boxes.Boxes(), (std::vector<Box>{{"Can't exit while programming in progress", "Close Error", 0}}));

  // Every block acknowledged, the worker still handing over its end command.
  gate_.OpenAll();
  ASSERT_TRUE(endLatch_.WaitReached());
  Tick();
  EXPECT_EQ(CommentText(), "37 blocks out of 37 programmed");
  EXPECT_EQ(form_->ProgressBar.Position(), 37);
  EXPECT_FALSE(form_->ExitButton.Visible());

  // Worker done, card restarting: the magic the run wrote is still there.
  FinishWorker();
  const int configTop = form_->ConfigButton.Top();
  for (int tick = 0; tick < 2; ++tick) {
    Tick();
    EXPECT_EQ(CommentText(), "Card Resetting");
    EXPECT_FALSE(form_->ProgressBar.Visible());
    EXPECT_FALSE(form_->ConfigButton.Visible());
    EXPECT_TRUE(form_->ExitButton.Visible());
    EXPECT_EQ(form_->ExitButton.Top(), 84);
    EXPECT_EQ(configTop, 84);
    EXPECT_TRUE(TheRun.worker);
    EXPECT_TRUE(form_->ProgressTimer.Enabled());
    EXPECT_FALSE(form_->ProgramButton.Enabled());
  }

  // The card is back with its new firmware and does not ask again.
  card_.SetRunWord(0);
  card_.SetWord(InterfaceHeader::FirmwareVersion, 0x04030201);
  card_.SetWord(InterfaceHeader::Magic, ImageMagic);
  Tick();
  EXPECT_EQ(CommentText(), "Card Programmed");
  EXPECT_EQ(card_.RunWord(), 1u);
  EXPECT_EQ(form_->LoadedVersion.Caption(), "3.2.1");
  EXPECT_EQ(form_->LoadedStatus.Caption(), "Full Release");
  EXPECT_FALSE(form_->ProgressTimer.Enabled());
  EXPECT_TRUE(form_->ExitButton.Visible());
  EXPECT_FALSE(TheRun.worker);
  EXPECT_TRUE(form_->ProgramButton.Enabled());
  EXPECT_TRUE(form_->LoadButton.Enabled());
  EXPECT_TRUE(form_->Visible());
  EXPECT_EQ(StartCommands(library_), 1u);
  EXPECT_EQ(boxes.Boxes().size(), 1u);

  // Idle again: a tick changes nothing.
  card_.SetRunWord(0);
  Tick();
  EXPECT_EQ(CommentText(), "Card Programmed");
  EXPECT_EQ(card_.RunWord(), 0u);
}

// How a run ends, by what the card shows at the ticks after the worker.

struct Restart {
  std::uint32_t magic;
  bool askAgain;
  const char* comment;
};

struct EndingCase {
  const char* name;
  bool automatic;  // started as the log-on check does (ProgramNow and AutoClose)
  bool configure;  // Configure pressed during the run
  std::vector<Restart> ticks;
  bool closes;
  std::uint32_t versionBack = 0x04030201;  // the card's firmware once back
  bool unattended = false;                 // no display: nobody to press a button
  const char* ending = "Card Programmed";
};

class RunEnding : public SupervisionTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(RunEnding, FollowsTheCardsRestart) {
  const EndingCase& c = GetParam();
  BoxRecorder boxes;
  ProgramNow = AutoClose = c.automatic;
  Unattended = c.unattended;
  Create();
  if (!c.automatic) form_->ProgramButtonClick();
  ASSERT_TRUE(TheRun.worker);
  EXPECT_EQ(CommentText(), "Programming");
  if (c.configure) form_->ConfigButtonClick();

  FinishWorker();
  card_.SetWord(InterfaceHeader::FirmwareVersion, c.versionBack);
  for (const Restart& tick : c.ticks) {
    card_.SetWord(InterfaceHeader::Magic, tick.magic);
    card_.SetByte(InterfaceHeader::CardStateByte, tick.askAgain ? 0x02 : 0x00);
    Tick();
    EXPECT_EQ(CommentText(), tick.comment);
  }
  EXPECT_EQ(CommentText(), c.ending);
  EXPECT_FALSE(TheRun.worker);
  EXPECT_FALSE(form_->ProgressTimer.Enabled());
  EXPECT_EQ(form_->Visible(), !c.closes);
  EXPECT_TRUE(form_->ExitButton.Visible());
  EXPECT_TRUE(form_->ProgramButton.Enabled());
  EXPECT_TRUE(form_->LoadButton.Enabled());
  // The card's panels show what the card runs now.
  EXPECT_EQ(form_->LoadedVersion.Caption(),
            VersionText(c.versionBack >> 16 & 0xFF, c.versionBack >> 8 & 0xFF, c.versionBack & 0xFF));
  EXPECT_EQ(RunExitCode(), c.ending == std::string("Card Programmed") ? 0 : 1);
  EXPECT_TRUE(boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Supervision, RunEnding,
    ::testing::Values(EndingCase{"BackAtOnce", false, false, {{ImageMagic, false, "Card Programmed"}}, false},
                      EndingCase{"SlowRestart",
                                 false,
                                 false,
                                 {{Resetting, false, "Card Resetting"},
                                  {0, false, "Card Resetting"},
                                  {ImageMagic, false, "Card Programmed"}},
                                 false},
                      EndingCase{"AutomaticCloses",
                                 true,
                                 false,
                                 {{Resetting, false, "Card Resetting"}, {ImageMagic, false, "Card Programmed"}},
                                 true},
                      EndingCase{
                          "AutomaticBackAtOnceCloses", true, false, {{ImageMagic, false, "Card Programmed"}}, true},
                      EndingCase{"ConfigureDuringAutomaticRun",
                                 true,
                                 true,
                                 {{Resetting, false, "Card Resetting"}, {ImageMagic, false, "Card Programmed"}},
                                 false},
                      // The card is back with other firmware: a failure, which keeps the
                      // window open for the user even in the automatic mode, unless nobody
                      // is there.
                      EndingCase{"OtherFirmwareAutomatic",
                                 true,
                                 false,
                                 {{Resetting, false, "Card Resetting"}, {ImageMagic, false, "Programming Failed"}},
                                 false,
                                 0x03010000,
                                 false,
                                 "Programming Failed"},
                      EndingCase{"OtherFirmwareUnattended",
                                 true,
                                 false,
                                 {{ImageMagic, false, "Programming Failed"}},
                                 true,
                                 0x03010000,
                                 true,
                                 "Programming Failed"}),
    [](const auto& info) { return info.param.name; });

// A failed automatic run keeps the compact window, whose Program and Load
// buttons lie below its lower edge: Configure comes back and opens the full
// window, where the run can be tried again.
TEST_F(SupervisionTest, FailedAutomaticRunOffersConfigure) {
  BoxRecorder boxes;
  ProgramNow = AutoClose = true;
  Create();
  FinishWorker();
  Tick();
  ASSERT_EQ(CommentText(), "Card Resetting");
  ASSERT_FALSE(form_->ConfigButton.Visible());
  card_.SetWord(InterfaceHeader::Magic, ImageMagic);  // back with its old firmware
  Tick();
  ASSERT_EQ(CommentText(), "Programming Failed");

  QWidget* window = qt::Widget(*form_);
  ASSERT_TRUE(form_->Visible());
  EXPECT_TRUE(form_->ConfigButton.Visible());
  EXPECT_TRUE(qt::Widget(form_->ConfigButton)->isVisible());
  EXPECT_LE(form_->ConfigButton.Top() + form_->ConfigButton.Height(), form_->ClientHeight());
  // Exit, where the restart put it, would lie under Configure: it is back in
  // its own place, below the edge.
  EXPECT_FALSE(qt::Widget(form_->ExitButton)->geometry().intersects(qt::Widget(form_->ConfigButton)->geometry()));

  form_->ConfigButton.Click();
  form_->PageControl.SetActivePageIndex(1);
  EXPECT_EQ(form_->Height(), FullHeight);
  for (const TButton* button : {&form_->ProgramButton, &form_->LoadButton, &form_->ExitButton}) {
    QPushButton* widget = qt::Widget(*button);
    SCOPED_TRACE(widget->text().toStdString());
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(button->Enabled());
    EXPECT_TRUE(window->rect().contains(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())));
  }
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The card asks for another run: a new worker, from the start.
TEST_F(SupervisionTest, CardAskingAgainGetsAFreshRun) {
  BoxRecorder boxes;
  ProgramNow = AutoClose = true;
  Create();
  FinishWorker();
  Tick();
  EXPECT_EQ(CommentText(), "Card Resetting");

  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE(run);
    gate_.Close();
    card_.SetRunWord(0);
    card_.SetWord(InterfaceHeader::Magic, ImageMagic);
    card_.SetByte(InterfaceHeader::CardStateByte, 0x02);
    Tick();
    EXPECT_EQ(CommentText(), "Re-programming");
    EXPECT_TRUE(Eventually([&] { return StartCommands(library_) == static_cast<std::size_t>(run); }));
    ExpectRunStarted(37);
    EXPECT_EQ(TheRun.worker->BlocksDone, 0);

    Tick();
    EXPECT_EQ(CommentText(), "0 blocks out of 37 programmed");
    FinishWorker();
  }

  card_.SetByte(InterfaceHeader::CardStateByte, 0x00);
  card_.SetWord(InterfaceHeader::FirmwareVersion, 0x04030201);
  card_.SetWord(InterfaceHeader::Magic, ImageMagic);
  Tick();
  EXPECT_EQ(CommentText(), "Card Programmed");
  EXPECT_FALSE(form_->Visible());
  EXPECT_EQ(StartCommands(library_), 3u);
}

// A card that never comes back leaves the window resetting, and closable.
TEST_F(SupervisionTest, CardThatNeverReturnsLeavesExitUsable) {
  BoxRecorder boxes;
  ProgramNow = AutoClose = true;
  Create();
  FinishWorker();
  for (int tick = 0; tick < 5; ++tick) Tick();
  EXPECT_EQ(CommentText(), "Card Resetting");
  EXPECT_TRUE(TheRun.worker);
  EXPECT_TRUE(form_->ProgressTimer.Enabled());
  EXPECT_EQ(form_->ExitButton.Top(), 84);
  form_->ExitButtonClick();
  EXPECT_FALSE(form_->Visible());
  EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace qvr
