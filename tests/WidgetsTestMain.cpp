// Entry point of the widget tests: a QApplication on the offscreen platform
// (also when the build runs the program to list its tests), then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonavi"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
