// The engine over the real X11 backend: copies made by another X client (xclip) on a private X
// server end up in the history file.
#include "ChildProcess.h"
#include "EventLoop.h"
#include "PebblerStore.h"
#include "XvfbServer.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// xclip forks a copy that keeps serving the clipboard until another client takes it over.
void xclipCopy(const QString& target, const QByteArray& data)
{
    const ChildResult result =
        runChild({"xclip", "-selection", "clipboard", "-t", target, "-i"}, 10000, data, /*leaveRunning=*/true);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

std::vector<ClipItem> historyIn(const QString& home)
{
    QFile file(home + "/.local/share/pebbler/history.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ClipJson::decodeArray(file.readAll().toStdString()).value_or(std::vector<ClipItem>{});
}

} // namespace

TEST(CaptureX11, TextImageAndFileCopiedByAnotherClientReachTheHistoryFile)
{
    // The shared store builds itself over X11, the home folder and the settings file of this user.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
    PebblerStore& store = PebblerStore::shared();
    ASSERT_EQ(store.homeFolder(), home.path());

    xclipCopy("UTF8_STRING", "copied by another X client");
    ASSERT_TRUE(spinUntil([&] { return !store.items().isEmpty(); }));
    EXPECT_EQ(store.items().first().text, "copied by another X client");
    EXPECT_EQ(store.items().first().category, "text");

    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    xclipCopy("image/png", png);
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 2; }));
    const ClipItem imageClip = store.items().first();
    EXPECT_EQ(imageClip.category, "image");
    ASSERT_TRUE(imageClip.imagePath.has_value());
    EXPECT_EQ(QImage(*imageClip.imagePath).size(), QSize(40, 30));

    const QString file = home.path() + "/Documents/report final.pdf";
    xclipCopy("text/uri-list", QUrl::fromLocalFile(file).toEncoded() + "\r\n");
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 3; }));
    EXPECT_EQ(store.items().first().category, "file");
    EXPECT_EQ(store.items().first().filePath, file);

    // Text that starts with U+FEFF keeps it, in the store and in the file.
    const QString withMark = QChar(0xFEFF) + QStringLiteral("starts with a byte order mark");
    xclipCopy("UTF8_STRING", withMark.toUtf8());
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 4; }));
    EXPECT_EQ(store.items().first().text, withMark);

    store.flushHistory();
    const std::vector<ClipItem> onDisk = historyIn(home.path());
    ASSERT_EQ(onDisk.size(), 4u);
    EXPECT_EQ(onDisk[0].text, withMark);
    EXPECT_EQ(onDisk[1].filePath, file);
    EXPECT_EQ(onDisk[2].id, imageClip.id);
    EXPECT_EQ(onDisk[3].text, "copied by another X client");

    // The engine's own write (the automatic clean putting the plain form back) is not captured again.
    store.setAutoScrubOnCopy(true);
    xclipCopy("UTF8_STRING", "“curly”");
    ASSERT_TRUE(spinUntil([&] { return store.items().size() == 5; }));
    EXPECT_EQ(store.items().first().text, "\"curly\"");
    EXPECT_TRUE(store.items().first().wasCleaned);
    const ChildResult pasted = runChild({"xclip", "-selection", "clipboard", "-o"}, 10000);
    EXPECT_EQ(pasted.out, "\"curly\"");
    spinUntil([] { return false; }, 800);
    EXPECT_EQ(store.items().size(), 5);
    EXPECT_EQ(store.items().first().copyCount, 1);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    XvfbServer x;
    if (!x.isReady()) {
        std::fprintf(stderr, "no X server: %s\n", qPrintable(x.errorString()));
        return 1;
    }
    x.exportDisplay();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
