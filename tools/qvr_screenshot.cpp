// qvr-screenshot OUT.png: saves the whole screen of the X display named by
// DISPLAY as a PNG, so that scripts can show what a window looked like.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"

namespace {

constexpr const char* UsageText = "usage: qvr-screenshot OUT.png\n";
constexpr const char* HelpText =
    "Saves the whole screen of the X display named by DISPLAY as a PNG file.\n"
    "Exit status 1 when there is no screen or the file cannot be written, 2 for\n"
    "bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  // Option indexes follow this order: 0 is help and 1 is version, which the checks below rely on.
  constexpr qvr::platform::CommandLineOption Options[] = {{"help", 'h'}, {"version"}};
  const qvr::platform::ParsedCommandLine line =
      qvr::platform::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), Options);
  if (line.error) {
    std::fprintf(stderr, "qvr-screenshot: %s\n%s", line.error->c_str(), UsageText);
    return 2;
  }
  // Only the first option given decides, so --version --help prints the version and --help
  // --version prints the help.
  if (!line.items.empty() && line.items.front().option == 1) {
    std::printf("qvr-screenshot %s\n", QVR_VERSION);
    return 0;
  }
  // Any other first option is help, printed to standard output with exit status 0.
  if (!line.items.empty()) {
    std::printf("%s%s", UsageText, HelpText);
    return 0;
  }
  if (line.operands.size() != 1) {
    std::fputs(UsageText, stderr);
    return 2;
  }
  const std::string& out = line.operands.front();
  // Argument errors, help and version all return before the application and its display connection
  // are made.
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "qvr-screenshot: no screen\n");
    return 1;
  }
  // Window id 0 grabs the whole screen, and the file is written as PNG whatever its extension.
  if (!screen->grabWindow(0).save(QString::fromLocal8Bit(out.c_str()), "PNG")) {
    std::fprintf(stderr, "qvr-screenshot: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
