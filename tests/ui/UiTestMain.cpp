#include <QGuiApplication>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for Qt strings.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// The window's tests drive real Qt Quick scenes offscreen; the software renderer needs no GPU.
int main(int argc, char** argv)
{
    // Never the developer's desktop, also when the test list is read outside ctest's environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
