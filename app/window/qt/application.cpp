// The application object over QApplication.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QProxyStyle>
#include <QStyleFactory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/window/application.h"
#include "app/window/form_design.h"
#include "app/window/qt/native.h"

namespace qvr {
namespace {

// The menu entry's name (packaging/qvrload.desktop), which is also its
// icon's.
constexpr const char* DesktopName = "qvrload";

bool loopRuns = false;  // RunMessageLoop is under way

int applicationArgc = 1;
char applicationName[] = "qvrload";
char* defaultArgv[] = {applicationName, nullptr};

// The application's style with the hint pause as its tooltip wake-up delay.
class HintPauseStyle : public QProxyStyle {
 public:
  explicit HintPauseStyle(QStyle* base) : QProxyStyle(base) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return pause;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
  int pause = 700;
};

HintPauseStyle* InstalledHintStyle() {
  if (auto* style = dynamic_cast<HintPauseStyle*>(QApplication::style())) return style;
  auto* style = new HintPauseStyle(QStyleFactory::create(QApplication::style()->name()));
  QApplication::setStyle(style);
  return style;
}

// True when the X display that DISPLAY names accepts a connection.
bool XDisplayOpens() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

// True when the Wayland compositor's socket that WAYLAND_DISPLAY names (a
// path, or a name in XDG_RUNTIME_DIR) accepts a connection.
bool WaylandDisplayOpens() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool opened = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return opened;
}

// Passes on only Qt's critical and fatal messages.
void QuietStartUp(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    qInstallMessageHandler(nullptr);
    qt_message_output(type, context, text);
    qInstallMessageHandler(QuietStartUp);
  }
}

}  // namespace

void EnsureApplication(int argc, char** argv) {
  if (QCoreApplication::instance() != nullptr) return;
  if (argc > 0 && argv != nullptr) {
    applicationArgc = argc;
  } else {
    argv = defaultArgv;
  }
  // Unless QT_QPA_PLATFORM names a platform, the display named by DISPLAY or
  // WAYLAND_DISPLAY is used, and offscreen when none can be reached. A
  // display is tried here first: Qt would print its own errors for one that
  // cannot be opened (a DISPLAY left behind by a session that has ended).
  const char* named = std::getenv("QT_QPA_PLATFORM");
  if (named == nullptr || *named == '\0') {
    std::string platforms;
    if (WaylandDisplayOpens()) platforms += "wayland;";
    if (XDisplayOpens()) platforms += "xcb;";
    setenv("QT_QPA_PLATFORM", (platforms + "offscreen").c_str(), 1);
  }
  // Without a display (an unattended run, whose standard error goes to a
  // log), Qt's own notes on starting up ("XDG_RUNTIME_DIR not set") are
  // left out; its critical and fatal messages still go out.
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  const bool headless = std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "minimal") == 0;
  const QtMessageHandler previous = headless ? qInstallMessageHandler(QuietStartUp) : nullptr;
  // On X11, desktops find the menu entry of a window by the instance name of
  // its class, which Qt takes from the program's file name unless it is
  // named: a packed copy of the loader may be called anything.
  setenv("RESOURCE_NAME", DesktopName, 0);
  // Kept for the life of the process, like the application object itself.
  new QApplication(applicationArgc, argv);
  if (headless) qInstallMessageHandler(previous);
  // Elsewhere (Wayland) by the desktop file's name; the windows and boxes
  // carry the installed icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopName));
  QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(DesktopName)));
  // From now on the process knows whether it has a display (HaveDisplay).
  if (Offscreen()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool Offscreen() {
  const QString name = QGuiApplication::platformName();
  return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void UseNoDisplay() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

void qt::UseDesignFontFaces() {
  QFont::insertSubstitutions(
      QString::fromLatin1(FormFontFamily),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
}

void SetHintPause(int milliseconds) { InstalledHintStyle()->pause = milliseconds; }

int HintPause() { return QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay); }

void PrepareMainWindow(const char* title) {
  QCoreApplication::setApplicationName(QString::fromLatin1(title));
  // The main window's granted close ends the loop (EndMessageLoop); message
  // boxes closing around it do not.
  QApplication::setQuitOnLastWindowClosed(false);
}

void RunMessageLoop(const std::function<void()>& whenIdle) {
  QObject context;
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &context, whenIdle);
  loopRuns = true;
  QApplication::exec();
  loopRuns = false;
}

// Ends every loop at once, the modal loop of a box still open included, as
// the end of the message loop does on Windows. (Qt's request to quit waits
// for every window to close, and a box left open keeps it from ever
// ending.) Outside the loop there is nothing to end: ending it there would
// end every loop the process runs later at once.
void EndMessageLoop() {
  if (loopRuns) QCoreApplication::exit(0);
}

}  // namespace qvr
