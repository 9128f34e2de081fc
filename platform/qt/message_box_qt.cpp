#include "platform/qt/message_box_qt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QSpacerItem>
#include <QThread>

#include "platform/message_box.h"

namespace qvr::platform {
namespace {

// The box sizes itself to its text and buttons alone; a short text would
// leave the title bar too narrow for the caption, which the window manager
// then cuts short ("Image Err..."). A strut as wide as the caption in a bold
// title font, with room for the title bar's own controls (a window menu,
// minimise, maximise and close, with margins), keeps it whole.
void KeepCaptionWhole(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const QFontMetrics title(titleFont);
  const int width = title.horizontalAdvance(box.windowTitle()) + 8 * title.height();
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

int ShowHere(const std::string& text, const std::string& caption, std::uint32_t flags) {
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  box.setIcon(QMessageBox::NoIcon);
  if (OffersCancel(flags)) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  box.setDefaultButton(QMessageBox::Ok);
  if ((flags & MbServiceNotification) != 0) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  KeepCaptionWhole(box);
  const int result = box.exec();
  // A box with OK alone answers OK however it is closed.
  if (!OffersCancel(flags)) return IdOk;
  return result == QMessageBox::Ok ? IdOk : IdCancel;
}

}  // namespace

int ShowQtMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || QThread::currentThread() == application->thread())
    return ShowHere(text, caption, flags);
  int answer = IdCancel;
  QMetaObject::invokeMethod(
      application, [&] { answer = ShowHere(text, caption, flags); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace qvr::platform
