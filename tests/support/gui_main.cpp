// The GoogleTest main of the window test programs: the application object the windows,
// pixmaps and the help engine need, on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display, nor an application.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Discovery and a developer's shell run this program without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The delete command's journals go to a folder of this run, never the user's.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
