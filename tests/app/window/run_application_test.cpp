// The window's part of the program as the loader runs it (RunApplication):
// the message loop until the main window closes, and the exit code it ends
// with.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <thread>

#include "app/window/application.h"
#include "app/window/qt/native.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "platform/qt/message_box_qt.h"
#include "programming/run_engine.h"
#include "tests/support/window_fixture.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

using test::WindowTest;

// A card that answers the start command and the first block at once, and
// the rest only once the test lets it.
std::atomic<int> answered{0};
std::atomic<bool> released{false};

std::int32_t GatedWrite(std::int32_t, const void*, std::int32_t) { return 0; }
std::int32_t GatedRead(std::int32_t, void*, std::int32_t) {
  if (answered++ >= 2) {
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 1;
}

// The window system's close request (the title bar, Alt+F4) during a run,
// refused with a box that nobody has answered when the run ends: the window
// closes with the run as it does without the box, and the program ends with
// the run's exit code, whether the box is still there to be answered or
// went with the window.
TEST_F(WindowTest, RunThatEndsWhileTheCloseRefusalIsOpenEndsTheProgram) {
  const auto image = tool::MakeImage({});
  tool::HoldImage(image);
  const RecordVersion version = RecordVersionAt(ApplicationRecordOffset);
  SetCardWord(InterfaceHeader::FirmwareVersion, 0x03010000);
  ProgramNow = AutoClose = true;
  answered = 0;
  released = false;
  const InterfaceLibrary saved = TheRunSettings.library;
  TheRunSettings.library = {&GatedWrite, &GatedRead};

  // Real boxes, each in its own modal loop as a person sees them.
  int refusals = 0;
  platform::SetMessageBoxResponder(
      [&refusals](const std::string& text, const std::string& caption, std::uint32_t flags) {
        if (caption == "Close Error") ++refusals;
        return platform::ShowQtMessageBox(text, caption, flags);
      });

  enum class Step { CloseRequest, BoxOpen, CardBack, WindowGone, Done } step = Step::CloseRequest;
  bool stuck = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    TTheForm* form = TheForm;
    if (form == nullptr) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    switch (step) {
      case Step::CloseRequest:
        // The first block is acknowledged: closing is refused from now on.
        if (!form->ExitButton.Visible() && form->Visible()) {
          QMetaObject::invokeMethod(
              qt::Widget(*form), [form] { qt::Widget(*form)->windowHandle()->close(); }, Qt::QueuedConnection);
          step = Step::BoxOpen;
        }
        break;
      case Step::BoxOpen:
        if (box != nullptr) {
          released = true;
          step = Step::CardBack;
        }
        break;
      case Step::CardBack:
        // The worker is done: the card restarts with the image.
        if (TheRun.worker && !TheRun.worker->Running) {
          SetCardWord(InterfaceHeader::FirmwareVersion, FirmwareWord(version));
          SetCardWord(InterfaceHeader::CardState, 1);
          SetCardWord(InterfaceHeader::Magic, ImageMagic);
          step = Step::WindowGone;
        }
        break;
      case Step::WindowGone:
        if (!form->Visible()) {
          if (box != nullptr) box->button(QMessageBox::Ok)->click();
          step = Step::Done;
        }
        break;
      case Step::Done:
        break;
    }
  });
  watch.start(5);
  // A loop that never ends would hold the test for ever: it is ended from
  // outside after a minute, far past the few seconds the run takes.
  QTimer::singleShot(std::chrono::minutes(1), &watch, [&stuck] {
    stuck = true;
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
    QCoreApplication::exit(1);
  });

  const int exitCode = RunApplication(0, nullptr, false);
  watch.stop();
  platform::SetMessageBoxResponder(nullptr);
  TheRunSettings.library = saved;
  Unattended = false;

  EXPECT_FALSE(stuck) << "the message loop did not end with the window (step " << static_cast<int>(step) << ")";
  EXPECT_EQ(refusals, 1);
  // The card came back while the box was open.
  EXPECT_GE(step, Step::WindowGone);
  EXPECT_EQ(TheRun.state, RunState::Programmed);
  EXPECT_EQ(exitCode, 0);
  ASSERT_NE(TheForm, nullptr);
  EXPECT_FALSE(TheForm->Visible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  TheRun = ProgrammingRun{};
  delete TheForm;
}

}  // namespace
}  // namespace qvr
