#include <QGuiApplication>

#include <gtest/gtest.h>

// The engine lives on a Qt main loop (timers, queued calls, image codecs), so every engine test runs
// inside an application object. The fake platform needs no display, also when the test list is read.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
