#include "ChildProcess.h"
#include "StatusItem.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <functional>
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

// Waits until the tray host has embedded the icon and the icon has followed the panel's colour.
bool embedded(StatusItem& item)
{
    QDeadlineTimer deadline(10000);
    while (item.trayIcon()->geometry().isEmpty() && !deadline.hasExpired())
        spin(50);
    if (item.trayIcon()->geometry().isEmpty())
        return false;
    spin(2000);
    return true;
}

TEST(TrayIcon, TheGlyphIsLightOnADarkPanelAndTheLatchShows)
{
    ASSERT_TRUE(server && server->isReady()) << (server ? server->errorString().toStdString() : "no server");
    StatusItem item;
    ASSERT_TRUE(embedded(item)) << "the tray host did not embed the icon";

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

// The queue's "Q:3" and the latch's "␣" in the tray this test runs in: the badge's text (white on red,
// black on orange) stands at least two fifths of the icon high.
TEST(TrayIcon, BadgesReadInThisTray)
{
    ASSERT_TRUE(server && server->isReady()) << (server ? server->errorString().toStdString() : "no server");
    StatusItem item;
    ASSERT_TRUE(embedded(item)) << "the tray host did not embed the icon";

    struct Case {
        QString title;
        QString picture;
        std::function<bool(QColor)> plate;
        std::function<bool(QColor)> ink;
    };
    const QList<Case> cases{
        {QStringLiteral(" Q:3"), QStringLiteral("queued"),
         [](QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 100; },
         [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }},
        {QStringLiteral(" ␣ LATCHED"), QStringLiteral("latched"),
         [](QColor c) { return c.red() > 200 && c.green() > 110 && c.green() < 190 && c.blue() < 60; },
         [](QColor c) { return c.lightness() < 40; }},
    };
    const QString out = qEnvironmentVariable("PEBBLER_PICTURE_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        item.setTitle(c.title);
        spin(500);
        const QImage shot = trayShot(item.trayIcon()).convertToFormat(QImage::Format_RGB32);
        if (qEnvironmentVariableIsSet("PEBBLER_TRAY_SLOT")) {
            EXPECT_EQ(shot.height(), qEnvironmentVariableIntValue("PEBBLER_TRAY_SLOT"));
        }
        if (!out.isEmpty())
            shot.save(QStringLiteral("%1/tray-%2-%3px.png").arg(out, c.picture).arg(shot.height()));
        // The text's ink: its pixels with the plate's colour on both sides in their row.
        QRect plate;
        QRect ink;
        for (int y = 0; y < shot.height(); ++y) {
            int first = -1, last = -1;
            for (int x = 0; x < shot.width(); ++x) {
                if (c.plate(shot.pixelColor(x, y))) {
                    first = first < 0 ? x : first;
                    last = x;
                    plate |= QRect(x, y, 1, 1);
                }
            }
            for (int x = first + 1; first >= 0 && x < last; ++x)
                if (c.ink(shot.pixelColor(x, y)))
                    ink |= QRect(x, y, 1, 1);
        }
        ASSERT_GT(plate.height(), shot.height() / 3) << "no badge";
        // The icon is square; a tray slot higher than wide (Qt's tray window keeps its width) centres it.
        const int icon = std::min(shot.width(), shot.height());
        EXPECT_GE(ink.height(), icon * 0.4) << "the text is " << ink.height() << " px high in an icon of " << icon
                                            << " px (the tray's slot is " << shot.width() << "x" << shot.height() << ")";
        EXPECT_GE(ink.width(), icon * 0.4);
    }
}

// The same in tray slots 22 and 28 px high, and at twice the scale 44 and 56 px high (device pixels),
// each in a run of its own (Qt takes the scale when it starts). The tray host leaves a pixel above and
// below its slots.
TEST(TrayIcon, BadgesReadInTraysOfEverySizeAtOneAndTwiceTheScale)
{
    if (qEnvironmentVariableIsSet("PEBBLER_TRAY_HEIGHT"))
        GTEST_SKIP() << "this is one of the runs";
    struct Tray {
        int slot;
        const char* scale;
    };
    for (const Tray tray : {Tray{22, "1"}, Tray{28, "1"}, Tray{44, "2"}, Tray{56, "2"}}) {
        SCOPED_TRACE(tray.slot);
        const ChildResult run = runChild({QStringLiteral("env"), QStringLiteral("PEBBLER_TRAY_HEIGHT=%1").arg(tray.slot + 2),
                                          QStringLiteral("PEBBLER_TRAY_SLOT=%1").arg(tray.slot),
                                          QStringLiteral("QT_SCALE_FACTOR=") + QLatin1String(tray.scale),
                                          QCoreApplication::applicationFilePath(),
                                          QStringLiteral("--gtest_filter=TrayIcon.BadgesReadInThisTray")},
                                         60000);
        EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test")) << run.out.toStdString() << run.err.toStdString();
    }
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
        if (qEnvironmentVariableIsSet("PEBBLER_TRAY_HEIGHT"))
            options.trayHeight = qEnvironmentVariableIntValue("PEBBLER_TRAY_HEIGHT");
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
