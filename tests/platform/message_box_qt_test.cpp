// The Qt message box: title, text, no icon, its buttons and answers, shown on
// the application's thread also when another thread asks for it.
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "app/window_module.h"
#include "platform/message_box.h"
#include "platform/qt/message_box_qt.h"
#include "tests/support/window_fixture.h"

// Declared with C linkage so the test can reach the module's exported entry point and show the box
// through it with the same text, caption and flags.
extern "C" int qvr_gui_message_box(const char* text, const char* caption, std::uint32_t flags);

namespace qvr {
namespace {

enum class Press { Ok, Cancel, Escape, Close };
enum class From { GuiThread, OtherThread, ModuleEntry };

// In these cases the low bit 0x1 of flags alone decides whether Cancel is offered, and 0x00200000
// changes neither buttons nor answers; Ok answers 1, Cancel 2, and Escape or closing the window
// give 2 when Cancel is offered and 1 when it is not.
struct BoxCase {
  const char* name;
  std::uint32_t flags;
  From from;
  Press press;
  // Expected.
  bool cancelOffered;
  int answer;
};

// Prints a case by its name only, so a failing parameter reads as that name.
std::ostream& operator<<(std::ostream& out, const BoxCase& c) { return out << c.name; }

const BoxCase Cases[] = {
    {"OkOnly", 0x00000000, From::GuiThread, Press::Ok, false, 1},
    {"ServiceNotification", 0x00200000, From::GuiThread, Press::Ok, false, 1},
    {"EscapeOnOkOnlyIsOk", 0x00200000, From::GuiThread, Press::Escape, false, 1},
    {"QuestionOk", 0x00200001, From::GuiThread, Press::Ok, true, 1},
    {"QuestionCancel", 0x00200001, From::GuiThread, Press::Cancel, true, 2},
    {"QuestionEscapeIsCancel", 0x00000001, From::GuiThread, Press::Escape, true, 2},
    {"CloseOnOkOnlyIsOk", 0x00000000, From::GuiThread, Press::Close, false, 1},
    {"QuestionCloseIsCancel", 0x00200001, From::GuiThread, Press::Close, true, 2},
    {"OtherThreadOk", 0x00200000, From::OtherThread, Press::Ok, false, 1},
    {"OtherThreadQuestionCancel", 0x00200001, From::OtherThread, Press::Cancel, true, 2},
    {"OtherThreadQuestionOk", 0x00200001, From::OtherThread, Press::Ok, true, 1},
    {"ModuleEntry", 0x00200001, From::ModuleEntry, Press::Cancel, true, 2},
};

// Snapshot of the box taken by the watcher while it is still open, compared only after the showing
// call has returned.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::Information;
  QMessageBox::StandardButtons buttons;
  bool parentless = false;
  bool onGuiThread = false;
};

class QtMessageBox : public test::WindowTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(QtMessageBox, ShowsAndAnswers) {
  const BoxCase& c = GetParam();
  SeenBox seen;
  bool answered = false;
  // The showing call blocks in the box's modal loop, so a 5 ms timer finds the active modal
  // message box, records it once (guarded by answered, as the timer keeps firing) and then
  // dismisses it as the case says.
  QTimer watcher;
  watcher.setInterval(5);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || answered) return;
    answered = true;
    seen = {box->windowTitle(),
            box->text(),
            box->icon(),
            box->standardButtons(),
            box->parentWidget() == nullptr,
            QThread::currentThread() == qApp->thread()};
    switch (c.press) {
      case Press::Ok:
        box->button(QMessageBox::Ok)->click();
        break;
      case Press::Cancel:
        box->button(QMessageBox::Cancel)->click();
        break;
      case Press::Escape: {
        // Escape is delivered as a key press to the box itself, the way a user's key would arrive.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
        break;
      }
      case Press::Close:
        box->close();
        break;
    }
  });
  watcher.start();

  const std::string text = "Line one\nline two\n";
  int answer = 0;
  // The asking thread blocks in the call, so this thread runs its own event loop to keep the box
  // and the watcher served; a 5 ms poll quits the loop once done is set, and join follows so
  // answer is read only after the thread ends.
  if (c.from == From::OtherThread) {
    std::atomic<bool> done{false};
    std::thread asker([&] {
      answer = platform::ShowQtMessageBox(text, "A Caption", c.flags);
      done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (done) loop.quit();
    });
    poll.start(5);
    loop.exec();
    asker.join();
  } else if (c.from == From::ModuleEntry) {
    answer = qvr_gui_message_box(text.c_str(), "A Caption", c.flags);
  } else {
    answer = platform::ShowQtMessageBox(text, "A Caption", c.flags);
  }

  // answered proves a box really appeared, so the checks below are not comparing an empty
  // snapshot.
  EXPECT_TRUE(answered);
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(seen.title, "A Caption");
  EXPECT_EQ(seen.text, QString::fromStdString(text));
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_TRUE(seen.parentless);
  EXPECT_TRUE(seen.onGuiThread);
  const QMessageBox::StandardButtons buttons =
      c.cancelOffered ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::StandardButtons(QMessageBox::Ok);
  EXPECT_EQ(seen.buttons, buttons);
}

INSTANTIATE_TEST_SUITE_P(Cases, QtMessageBox, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

using CaptionWidth = test::WindowTest;

// A box is never narrower than its caption with the title bar's own
// controls (a window menu, minimise, maximise and close: squares as high as
// the title's text, with margins): the caption is never cut short, however
// short the text, at the display's scale and at twice it.
TEST_F(CaptionWidth, CaptionIsNeverCutShort) {
  const char* const captions[] = {"Image Error", "Load Error", "Close Error", "Error", "No PCI Card", "QVR Firmware"};
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const QFontMetrics title(titleFont);
  for (const char* caption : captions) {
    SCOPED_TRACE(caption);
    int width = 0;
    // Queued before the blocking call, the zero-delay shot fires once the box's modal loop runs,
    // while the box is the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      width = box->width();
      box->button(QMessageBox::Ok)->click();
    });
    platform::ShowQtMessageBox("x", caption, 0);
    // Caption advance plus six title-text heights: with a 20-pixel height and an 80-pixel caption
    // the box must be at least 200 pixels wide.
    EXPECT_GE(width, title.horizontalAdvance(QString::fromLatin1(caption)) + 6 * title.height());
  }
}

}  // namespace
}  // namespace qvr
