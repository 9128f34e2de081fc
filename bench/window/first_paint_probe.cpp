// A probe that Qt loads into any Qt program started with
// QT_QPA_GENERIC_PLUGINS=qvrfirstpaint and this plugin's folder under
// QT_PLUGIN_PATH. Once the program's first paint event has been handled (the
// window and its controls drawn and handed to the display), it writes the
// monotonic clock in nanoseconds and the painted window's title to the file
// that QVR_BENCH_PAINT_FILE names, and ends the process at once: what follows the first paint is no part of
// the measurement. The same probe in both programs measures both alike.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

[[noreturn]] void RecordAndEnd(const QByteArray& title) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[256];
  const int length = std::snprintf(text, sizeof text, "%lld %.200s\n",
                                   static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, title.constData());
  int status = 1;
  if (const char* path = std::getenv("QVR_BENCH_PAINT_FILE")) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && ::write(fd, text, static_cast<std::size_t>(length)) == length && ::close(fd) == 0) status = 0;
  }
  ::_exit(status);
}

class FirstPaintProbe final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
      seen_ = true;
      const QByteArray title = static_cast<QWidget*>(watched)->window()->windowTitle().toUtf8();
      // A zero timer runs once the paint in progress has been handled.
      QTimer::singleShot(0, [title] { RecordAndEnd(title); });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

}  // namespace

class FirstPaintPlugin final : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "first_paint_probe.json")

 public:
  QObject* create(const QString& key, const QString&) override {
    if (key.compare(QLatin1String("qvrfirstpaint"), Qt::CaseInsensitive) != 0) return nullptr;
    auto* probe = new FirstPaintProbe;
    QCoreApplication::instance()->installEventFilter(probe);
    return probe;
  }
};

#include "first_paint_probe.moc"
