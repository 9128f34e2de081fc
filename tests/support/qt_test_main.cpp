// The main of every test program that works with windows: one application
// object for the program, offscreen unless the test's environment names a
// platform (the screenshots name a real display). Listing the tests, which
// happens at build time outside the test environment, makes none.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <optional>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::optional<QApplication> application;
  if (!GTEST_FLAG_GET(list_tests)) application.emplace(argc, argv);
  return RUN_ALL_TESTS();
}
