// Pasting into real terminal emulators: the store pastes a clip into the terminal the user came from
// through the X11 services, and a `cat` inside the terminal writes what arrives to a file.
#include "ChildProcess.h"
#include "EventLoop.h"
#include "PebblerStore.h"
#include "XvfbServer.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Platform.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

ChildResult xclip(const QString& selection, const QStringList& args, const QByteArray& input = {})
{
    // xclip forks a copy that serves the selection until another client takes it.
    return runChild(QStringList{"xclip", "-selection", selection} + args, 10000, input, args.contains("-i"));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A terminal emulator running `cat` with the terminal's echo and line editing off, so every byte the
// terminal sends (its CR for a line break turned back into LF) lands in a file as it comes.
class Terminal {
public:
    explicit Terminal(const QStringList& command)
    {
        const QString script = QStringLiteral("stty -icanon -echo && : > '%1' && exec cat > '%2'")
                                   .arg(dir.filePath("ready"), dir.filePath("received"));
        ChildGroup::Options options;
        options.environment = {"LC_ALL=C.UTF-8"};
        options.stderrPath = dir.filePath("stderr");
        process = ChildGroup(command + QStringList{"sh", "-c", script}, options);
    }

    // The terminal is the active window and its `cat` runs.
    bool waitReady(X11Platform& x11, const QString& wmClass)
    {
        return spinUntil([&] {
            const auto app = x11.platform().workspace.frontmostApplication();
            return app && app->bundleId == wmClass && QFile::exists(dir.filePath("ready"));
        }, 15000);
    }

    QByteArray received() const { return readFile(dir.filePath("received")); }
    QByteArray errors() const { return readFile(dir.filePath("stderr")); }

private:
    QTemporaryDir dir;
    ChildGroup process;
};

class TerminalPaste : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(x11.isValid());
        settings = std::make_unique<QSettings>(home.filePath("pebbler.conf"), QSettings::IniFormat);
        store = std::make_unique<PebblerStore>(x11.platform(), home.path(), settings.get());
    }

    void TearDown() override
    {
        store.reset();
        settings.reset();
    }

    // As the store learns it when the user opens the panel from the terminal.
    bool cameFrom(const QString& wmClass)
    {
        return spinUntil([&] { return store->previousActiveApp && store->previousActiveApp->bundleId == wmClass; });
    }

    static ClipItem textClip(const QString& text)
    {
        return ClipItem("T", text, "Editor", "editor", 1000, 1000, 1, false, false, false, "text");
    }

    QTemporaryDir home;
    X11Platform x11;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<PebblerStore> store;
};

TEST_F(TerminalPaste, TextClipArrivesOnceInEachTerminal)
{
    struct Case {
        QStringList command;
        QString wmClass; // as the workspace reports it
    };
    const Case cases[] = {
        {{"xterm", "-e"}, "XTerm"},        // Shift+Insert, from PRIMARY
        {{"stterm", "-e"}, "st-256color"}, // Ctrl+Shift+V
        // Shift+Insert, from PRIMARY. Without the extension that asks before pasting control
        // characters (here the line break) and waits for the user's answer.
        {{"urxvt", "-pe", "-confirm-paste", "-e"}, "URxvt"},
    };
    const QString text = QStringLiteral("pasted ✓ once\nsecond line with $HOME and `ls`");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.first().toStdString());
        // Something else on both selections beforehand, which must not be what arrives.
        xclip("clipboard", {"-i"}, "an older copy");
        xclip("primary", {"-i"}, "the user's selection");
        Terminal terminal(c.command);
        ASSERT_TRUE(terminal.waitReady(x11, c.wmClass)) << terminal.errors().toStdString();
        ASSERT_TRUE(cameFrom(c.wmClass));

        store->pasteItem(textClip(text));
        EXPECT_TRUE(spinUntil([&] { return terminal.received() == text.toUtf8(); }))
            << terminal.received().toStdString();
        spin(300);
        EXPECT_EQ(terminal.received(), text.toUtf8()); // once
    }
}

TEST_F(TerminalPaste, PrimaryTerminalsTakeAFileAsItsPathAndAnImageNotAtAll)
{
    Terminal xterm({"xterm", "-e"});
    ASSERT_TRUE(xterm.waitReady(x11, "XTerm")) << xterm.errors().toStdString();
    ASSERT_TRUE(cameFrom("XTerm"));

    const QString path = home.filePath("report final.pdf");
    ClipItem file("F", "report final.pdf\n" + path, "Files", "files", 1000, 1000, 1, false, false, false, "file",
                  std::nullopt, path);
    store->pasteItem(file);
    EXPECT_TRUE(spinUntil([&] { return xterm.received() == path.toUtf8(); })) << xterm.received().toStdString();
    EXPECT_EQ(xclip("primary", {"-o"}).out, path.toUtf8()); // the user's PRIMARY now holds the path

    // An image: no key goes to the terminal, and PRIMARY keeps what it had.
    const QString png = home.filePath("shot.png");
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(png));
    xclip("primary", {"-i"}, "the user's selection");
    ClipItem image("I", "🖼 Image", "Viewer", "viewer", 1000, 1000, 1, false, false, false, "image", png);
    store->pasteItem(image);
    spin(500);
    EXPECT_EQ(xterm.received(), path.toUtf8());
    EXPECT_EQ(xclip("primary", {"-o"}).out, "the user's selection");
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const auto x = XvfbServer::startForQt({.windowManager = true});
    if (!x)
        return 1;
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
