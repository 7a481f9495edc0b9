#include <QApplication>

#include <gtest/gtest.h>

// The shell's tests drive real Qt windows and the tray item, so they run inside an application object
// (on the offscreen platform unless a test starts its own X server).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
