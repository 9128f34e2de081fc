// The yardstick for the window's first paint: a plain Qt Widgets window of
// the loader's window size with one line of text, and nothing else.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Plain Qt window"));
  window.resize(403, 110);
  QLabel label(QStringLiteral("Automatic exit in 10 seconds"), &window);
  label.move(11, 82);
  window.show();
  return app.exec();
}
