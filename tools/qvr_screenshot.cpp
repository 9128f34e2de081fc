// qvr-screenshot OUT.png: saves the whole screen of the X display named by
// DISPLAY as a PNG, so that scripts can show what a window looked like.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* UsageText = "usage: qvr-screenshot OUT.png | --help | --version\n";
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(UsageText, stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(UsageText, stdout);
    std::puts("Saves the whole screen of the X display named by DISPLAY as a PNG.");
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("qvr-screenshot %s\n", QVR_VERSION);
    return 0;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "qvr-screenshot: no screen\n");
    return 1;
  }
  if (!screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "qvr-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
