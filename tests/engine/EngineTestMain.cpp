#include <QGuiApplication>

#include <gtest/gtest.h>

// The engine lives on a Qt main loop (timers, queued calls, image codecs), so every engine test runs
// inside an application object.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
