// The test main of the widget tests: one QApplication on Qt's offscreen
// platform with the theme installed, and a private runtime folder.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/temp_dir.h"
#include "ui/startup/application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no application.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  tandril::testing::TempDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
  tandril::ui::EnsureApplication(tandril::ui::Variant::Light);
  return RUN_ALL_TESTS();
}
