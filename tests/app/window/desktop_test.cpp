// The window on a desktop, on an X server of its own: what the desktop
// learns of it (the class instance and the desktop file name that lead to the
// menu entry, the installed icon) and its size at the display's scale
// (QT_SCALE_FACTOR). The application object is the program's own
// (EnsureApplication), made once an icon theme of the test's own holds a
// stand-in for the installed icon.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/window/application.h"
#include "app/window/qt/native.h"
#include "tests/support/window_fixture.h"

namespace qvr {
namespace {

using test::WindowTest;

// A property of an X window as another client reads it; empty when the
// window does not have it (yet).
std::vector<std::uint8_t> Property(WId window, const char* name) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  std::vector<std::uint8_t> value;
  const std::string atomName = name;
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(atomName.size()), atomName.c_str()),
      nullptr);
  if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), atom->atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                               nullptr);
    if (reply != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
      value.assign(bytes, bytes + xcb_get_property_value_length(reply));
      std::free(reply);
    }
  }
  std::free(atom);
  xcb_disconnect(connection);
  return value;
}

// The property once the window has it: Qt sets it as it shows the window.
std::vector<std::uint8_t> AwaitProperty(WId window, const char* name) {
  std::vector<std::uint8_t> value;
  for (int attempt = 0; attempt < 1000 && value.empty(); ++attempt) {
    QCoreApplication::processEvents();
    value = Property(window, name);
  }
  return value;
}

TEST_F(WindowTest, DesktopFindsTheMenuEntryAndItsIcon) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TTheForm& form = Create();
  form.Show();
  const WId window = qt::Widget(form)->winId();

  // WM_CLASS: the instance name, then the class name, each ended by a zero.
  const std::vector<std::uint8_t> wmClass = AwaitProperty(window, "WM_CLASS");
  const std::string instance(wmClass.begin(), std::find(wmClass.begin(), wmClass.end(), 0));
  EXPECT_EQ(instance, "qvrload");
  EXPECT_EQ(QGuiApplication::desktopFileName(), "qvrload");

  const QIcon icon = qt::Widget(form)->windowIcon();
  EXPECT_EQ(icon.name(), "qvrload");
  EXPECT_FALSE(icon.isNull());
  // Width, height, then that many pixels, 32 bits each, for each size.
  const std::vector<std::uint8_t> pixels = AwaitProperty(window, "_NET_WM_ICON");
  ASSERT_GE(pixels.size(), 8u);
  std::uint32_t size[2];
  std::memcpy(size, pixels.data(), sizeof size);
  EXPECT_GT(size[0], 0u);
  EXPECT_GE(pixels.size(), 8 + 4 * std::size_t{size[0]} * size[1]);
}

TEST_F(WindowTest, WindowScalesAsAWhole) {
  const char* named = std::getenv("QT_SCALE_FACTOR");
  const int scale = named != nullptr ? std::atoi(named) : 1;
  ASSERT_GE(scale, 1);
  TTheForm& form = Create();  // the full window
  form.Show();
  QWidget* window = qt::Widget(form);
  EXPECT_EQ(window->devicePixelRatio(), scale);
  const QPixmap picture = window->grab();
  EXPECT_EQ(picture.size(), QSize(DesignClientWidth, DesignClientHeight) * scale);

  // The X window itself, in the display's pixels.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_get_geometry_reply_t* geometry = nullptr;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    QCoreApplication::processEvents();
    std::free(geometry);
    geometry = xcb_get_geometry_reply(
        connection, xcb_get_geometry(connection, static_cast<xcb_window_t>(window->winId())), nullptr);
    if (geometry != nullptr && geometry->width == DesignClientWidth * scale) break;
  }
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->width, DesignClientWidth * scale);
  EXPECT_EQ(geometry->height, DesignClientHeight * scale);
  std::free(geometry);
  xcb_disconnect(connection);
}

// An icon theme in a folder of the test's own with the loader's icon, as the
// package installs it under the system's data folders.
void MakeIconTheme(const std::string& data) {
  const QString theme = QString::fromStdString(data) + "/icons/hicolor";
  QDir().mkpath(theme + "/48x48/apps");
  std::ofstream((theme + "/index.theme").toStdString())
      << "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n";
  QImage picture(48, 48, QImage::Format_ARGB32);
  picture.fill(0xFF2F8F5B);
  picture.save(theme + "/48x48/apps/qvrload.png", "PNG");
}

}  // namespace
}  // namespace qvr

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  static qvr::test::TempDir data{"qvr-desktop"};
  qvr::MakeIconTheme(data.Path().string());
  setenv("XDG_DATA_DIRS", data.Path().c_str(), 1);
  qvr::EnsureApplication(argc, argv);
  return RUN_ALL_TESTS();
}
