// The window with the keyboard alone: every task walked with key events sent
// to whatever control has the focus, as a person without a mouse works, and
// after each step the focus is on a control that is shown, enabled and
// inside the window, the one a person expects.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <string>

#include "app/run_mode.h"
#include "app/window/main_form.h"
#include "app/window/qt/native.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "programming/run_engine.h"
#include "tests/programming/scripted_library.h"
#include "tests/programming/shared_card.h"
#include "tests/support/window_fixture.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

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

class KeyboardTest : public test::WindowFixture {
 protected:
  KeyboardTest() {
    savedSettings_ = TheRunSettings;
    TheRunSettings.library = library_.Functions();
  }
  ~KeyboardTest() override {
    TheRun = ProgrammingRun{};
    TheRunSettings = savedSettings_;
    Unattended = false;
  }

  // The window as the start-up makes it, shown and active.
  void Open() {
    Create();
    form->Show();
    window_ = qt::Widget(*form);
    window_->activateWindow();
    QApplication::setActiveWindow(window_);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }

  // One key, sent to the control that has the focus.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = window_->focusWidget();
    ASSERT_NE(focus, nullptr) << "nothing has the focus";
    QTest::keyClick(focus, key, modifiers);
  }

  // The design's name of the control with the focus (the page control for
  // its tabs), after checking that a person can see and use it.
  std::string Focus() const {
    QWidget* focus = window_->focusWidget();
    if (focus == nullptr || !focus->hasFocus()) return "(none)";
    EXPECT_TRUE(focus->isVisible() && focus->isEnabled()) << focus->objectName().toStdString();
    const QRect inWindow(focus->mapTo(window_, QPoint(0, 0)), focus->size());
    EXPECT_TRUE(window_->rect().contains(inWindow)) << focus->objectName().toStdString() << " lies outside the window";
    for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
      if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) && w != window_)
        return w->objectName().toStdString();
    }
    return "(unnamed)";
  }

  // Lets the progress timer tick until the comment line reads `text`.
  void WaitForComment(const std::string& text) {
    for (int i = 0; i < 300 && form->Comment.Caption() != text; ++i) QTest::qWait(20);
    ASSERT_EQ(form->Comment.Caption(), text);
  }

  // Plays the card's restart: back with `version`.
  void CardBack(std::uint32_t version) {
    card_.SetWord(InterfaceHeader::FirmwareVersion, version);
    card_.SetWord(InterfaceHeader::Magic, ImageMagic);
  }

  test::SharedCard card_{CardBefore};
  test::ScriptedLibrary library_{[](const std::vector<std::uint8_t>&, int) { return 1; }};
  RunSettings savedSettings_;
  QWidget* window_ = nullptr;
};

// The log-on check's compact run fails; the person recovers with the
// keyboard: Configure, the Program Card page, Program (which now succeeds),
// Load, Set, Clear and Exit.
TEST_F(KeyboardTest, EveryTaskWithKeysAlone) {
  ASSERT_EQ(tool::WriteSRecordFile(sandbox.Root() + "/new.q37", Image()), std::nullopt);
  tool::HoldImage(tool::MakeImage(Image()));
  CarriesImage = ProgramNow = AutoClose = true;
  sandbox.MakeAutostartDir();
  Open();

  // The card comes back with its old firmware: the run failed, and the
  // compact window gives the focus to Configure, its one control.
  WaitForComment("Card Resetting");
  EXPECT_EQ(Focus(), "ExitButton");
  CardBack(CardBefore);
  WaitForComment("Programming Failed");
  EXPECT_EQ(Focus(), "ConfigButton");

  // Configure: the full window, Exit takes the focus; the failure stays
  // said until something new happens.
  Key(Qt::Key_Space);
  EXPECT_EQ(form->Height(), FullHeight);
  EXPECT_EQ(Focus(), "ExitButton");
  EXPECT_EQ(form->Comment.Caption(), "Programming Failed");

  // To the Program Card page and its first control.
  Key(Qt::Key_Tab);
  EXPECT_EQ(Focus(), "PageControl");
  Key(Qt::Key_Right);
  EXPECT_EQ(form->PageControl.ActivePageIndex(), 1);
  Key(Qt::Key_Tab);
  EXPECT_EQ(Focus(), "ProgramButton");

  // Program: while the run keeps the button disabled the page control holds
  // the focus, and the button has it back when the run is over.
  Key(Qt::Key_Space);
  EXPECT_FALSE(form->ProgramButton.Enabled());
  EXPECT_EQ(Focus(), "PageControl");
  WaitForComment("Card Resetting");
  EXPECT_EQ(Focus(), "PageControl");
  CardBack(ImageVersion);
  WaitForComment("Card Programmed");
  EXPECT_EQ(Focus(), "ProgramButton");
  EXPECT_TRUE(form->Visible());

  // Load: the file's name typed into its box.
  Key(Qt::Key_Tab);
  EXPECT_EQ(Focus(), "LoadButton");
  Key(Qt::Key_Tab);
  EXPECT_EQ(Focus(), "FileName");
  QTest::keyClicks(window_->focusWidget(), QString::fromStdString(sandbox.Root() + "/new.q37"));
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Focus(), "LoadButton");
  Key(Qt::Key_Space);
  EXPECT_EQ(boxes.size(), 0u) << boxes.front().text;
  EXPECT_EQ(TheImage.CurrentRecord, ApplicationRecordOffset);
  EXPECT_EQ(Focus(), "LoadButton");

  // Set, on the Startup Configuration page: no entry yet, so Clear is
  // hidden and Set is the page's first control.
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Focus(), "PageControl");
  Key(Qt::Key_Left);
  EXPECT_EQ(form->PageControl.ActivePageIndex(), 0);
  Key(Qt::Key_Tab);
  EXPECT_EQ(Focus(), "StartSetButton");
  Key(Qt::Key_Space);
  ASSERT_TRUE(EntryText().has_value());
  EXPECT_TRUE(ClearShown());
  EXPECT_EQ(Focus(), "StartSetButton");

  // Clear hides itself: the focus goes to its partner.
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Focus(), "StartClearButton");
  Key(Qt::Key_Space);
  EXPECT_FALSE(EntryText().has_value());
  EXPECT_FALSE(ClearShown());
  EXPECT_EQ(Focus(), "StartSetButton");

  // Exit, back round the tab order.
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Focus(), "ExitButton");
  Key(Qt::Key_Space);
  EXPECT_FALSE(form->Visible());
}

// The countdown's compact window: the focus starts on Configure, inside the
// window, and stays there; Space opens the full window, where Exit has it.
TEST_F(KeyboardTest, CountdownStartsOnConfigure) {
  tool::HoldImage(tool::MakeImage(Image()));
  CarriesImage = AutoClose = true;
  Open();
  ASSERT_TRUE(form->ExitTimer.Enabled());
  EXPECT_EQ(Focus(), "ConfigButton");
  // Everything else lies below the edge: Tab stays on Configure.
  Key(Qt::Key_Tab);
  EXPECT_EQ(Focus(), "ConfigButton");
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(Focus(), "ConfigButton");
  Key(Qt::Key_Space);
  EXPECT_FALSE(form->ExitTimer.Enabled());
  EXPECT_EQ(Focus(), "ExitButton");
}

}  // namespace
}  // namespace qvr
