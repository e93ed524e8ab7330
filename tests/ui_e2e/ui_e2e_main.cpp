// The end-to-end window tests enter their private network namespace before the
// QApplication exists: a user namespace refuses a process with more than one
// thread, and a thread that Qt started earlier would stay outside.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/netns.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Whether it worked is asked again (and reported) by each test.
  corva::testsupport::EnterPrivateNetns(nullptr);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
