// The application object over QApplication.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFont>
#include <QProxyStyle>
#include <QStyleFactory>

#include <cstdlib>
#include <string>

#include "app/window/application.h"
#include "app/window/form_design.h"
#include "app/window/qt/native.h"

namespace qvr {
namespace {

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

}  // namespace

void EnsureApplication(int argc, char** argv) {
  if (QCoreApplication::instance() != nullptr) return;
  if (argc > 0 && argv != nullptr) {
    applicationArgc = argc;
  } else {
    argv = defaultArgv;
  }
  // Unless QT_QPA_PLATFORM names a platform, the display named by DISPLAY or
  // WAYLAND_DISPLAY is used, and offscreen when it cannot be reached.
  const char* named = std::getenv("QT_QPA_PLATFORM");
  if (named == nullptr || *named == '\0') {
    std::string platforms;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != '\0')
      platforms += "wayland;";
    if (const char* x = std::getenv("DISPLAY"); x != nullptr && *x != '\0') platforms += "xcb;";
    setenv("QT_QPA_PLATFORM", (platforms + "offscreen").c_str(), 1);
  }
  // Kept for the life of the process, like the application object itself.
  new QApplication(applicationArgc, argv);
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
  QApplication::exec();
}

void EndMessageLoop() { QCoreApplication::quit(); }

}  // namespace qvr
