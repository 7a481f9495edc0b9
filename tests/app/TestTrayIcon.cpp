#include "StatusItem.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <memory>

// The tray icon in a real tray host (trayer) whose panel is dark: the glyph must be light to be seen.
namespace {

std::unique_ptr<XvfbServer> server;

QImage trayShot(QSystemTrayIcon* tray)
{
    const QRect where = tray->geometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, where.x(), where.y(), where.width(), where.height()).toImage();
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(TrayIcon, TheGlyphIsLightOnADarkPanelAndTheLatchShows)
{
    ASSERT_TRUE(server && server->isReady()) << (server ? server->errorString().toStdString() : "no server");
    StatusItem item;
    QDeadlineTimer deadline(10000);
    while (item.trayIcon()->geometry().isEmpty() && !deadline.hasExpired())
        spin(50);
    ASSERT_FALSE(item.trayIcon()->geometry().isEmpty()) << "the tray host did not embed the icon";
    spin(2000); // the icon follows the panel once it is embedded

    const QImage shot = trayShot(item.trayIcon());
    const QString out = qEnvironmentVariable("PEBBLER_PICTURE_DIR");
    if (!out.isEmpty())
        shot.scaled(shot.size() * 4).save(out + QStringLiteral("/tray-dark.png"));
    int light = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            light += shot.pixelColor(x, y).lightnessF() > 0.7;
    EXPECT_GT(light, 20) << "the glyph does not stand out from the dark panel";

    item.setTitle(QStringLiteral(" ␣ LATCHED"));
    spin(300);
    const QImage latched = trayShot(item.trayIcon());
    if (!out.isEmpty())
        latched.scaled(latched.size() * 4).save(out + QStringLiteral("/tray-dark-latched.png"));
    int orange = 0;
    for (int y = 0; y < latched.height(); ++y)
        for (int x = 0; x < latched.width(); ++x) {
            const QColor c = latched.pixelColor(x, y);
            orange += c.red() > 200 && c.green() > 110 && c.green() < 190 && c.blue() < 60;
        }
    EXPECT_GT(orange, latched.width() * latched.height() / 8);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    if (!listing) {
        XvfbServer::Options options;
        options.trayHost = true;
        options.trayTint = QStringLiteral("0x202428");
        server = std::make_unique<XvfbServer>(options);
        if (server->isReady()) {
            server->exportDisplay();
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") || listing)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program sets it: the tray symbol comes from the icon theme.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    const int result = RUN_ALL_TESTS();
    server.reset();
    return result;
}
