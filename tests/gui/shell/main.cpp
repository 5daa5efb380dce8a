#include <gtest/gtest.h>

#include <QApplication>

#include "platform/qt/f1.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display, nor an application.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // The window tests run offscreen wherever they are started from.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::InstallF1Handler();
    return RUN_ALL_TESTS();
}
