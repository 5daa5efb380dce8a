#include <gtest/gtest.h>

#include <QApplication>

#include "platform/qt/f1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::InstallF1Handler();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
