// The real program pasting into the terminals, editors and file managers of the desktops, under a
// private X server with a window manager, driven by held keys as a user presses them: Return in
// Pebbler's window and the clean-paste hot key, each down 150 ms. Each program is the Debian package
// itself; one that is not installed fails its test.
#include "ChildProcess.h"
#include "ProgramFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Another build can be put to the same test (to see what an older one did) through PEBBLER_UNDER_TEST.
const QString kPebbler = qEnvironmentVariable("PEBBLER_UNDER_TEST", QStringLiteral(PEBBLER_EXECUTABLE));

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void copy(const QByteArray& data, const QString& target = QStringLiteral("UTF8_STRING"))
{
    runChild({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
              target},
             10000, data, true);
}

QString activeClass()
{
    const QString id = xdotool({QStringLiteral("getactivewindow")});
    return id.isEmpty() ? QString() : windowClass(id);
}

class DesktopPrograms : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        if (HasFatalFailure())
            return;
        pebbler = launchPebbler(kPebbler, QStringLiteral("pebbler"), environment());
        ASSERT_TRUE(waitForRegistrations(QStringLiteral("pebbler")));
    }

    // The session's own data folders (the applications' entries) stay; home is the test's.
    QStringList environment() const
    {
        return ProgramFixture::environment()
               + QStringList{QStringLiteral("XDG_CACHE_HOME=") + home.filePath(QStringLiteral(".cache")),
                             QStringLiteral("LC_ALL=C.UTF-8")};
    }

    ChildGroup startProgram(const QStringList& command, const QString& name)
    {
        ChildGroup::Options options;
        options.environment = environment() + QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")};
        options.stdoutPath = home.filePath(name + QStringLiteral(".out"));
        options.stderrPath = home.filePath(name + QStringLiteral(".err"));
        return ChildGroup(command, options);
    }

    // A copy Pebbler has taken into its history.
    bool copyIntoHistory(const QByteArray& data, const QString& target, const QByteArray& shown)
    {
        copy(data, target);
        return waitUntil([&] { return readFile(historyFile()).contains(shown); });
    }

    // The newest clip pasted the two ways: Return in the window opened over the program, then the
    // clean paste hot key (the second clip, copied in between).
    bool pasteWithReturn(const QString& programClass)
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("800"), QStringLiteral("400")});
        holdKeys(QStringLiteral("super+shift+v"));
        if (!waitUntil([&] { return activeClass() == QLatin1String("com.orvane.pebbler"); }))
            return false;
        QThread::msleep(300);
        holdKeys(QStringLiteral("Return"));
        return waitUntil([&] { return activeClass() == programClass; });
    }

    ChildGroup pebbler;
};

struct Program {
    const char* name;
    QStringList command; // %1: the file the program writes what arrives to
    const char* wmClass;
    QStringList keysBefore; // once its window is active (gvim: insert mode)
    QStringList keysToSave; // after both pastes; empty: what arrives is in the file at once
    bool unicode = true;    // false: it keeps Latin-1 text only (Xaw's xedit)
};

void PrintTo(const Program& program, std::ostream* os)
{
    *os << program.name;
}

class TextPaste : public DesktopPrograms, public testing::WithParamInterface<Program> { };

// Exactly the two texts arrive, once each: no ^V, no page turned, no key taken literally.
TEST_P(TextPaste, ReturnAndTheCleanPasteHotKeyPasteOnce)
{
    const Program& program = GetParam();
    const QString out = home.filePath(QStringLiteral("received.txt"));
    QStringList command;
    for (const QString& argument : program.command)
        command.append(QString(argument).replace(QStringLiteral("%1"), out));
    const QString executable = command.first() == QLatin1String("dbus-run-session") ? command.at(2) : command.first();
    ASSERT_FALSE(QStandardPaths::findExecutable(executable).isEmpty()) << executable.toStdString() << " is not installed";
    ChildGroup target = startProgram(command, QString::fromLatin1(program.name));
    ASSERT_TRUE(waitUntil([&] { return activeClass() == QLatin1String(program.wmClass); }, 30000))
        << activeClass().toStdString();
    QThread::msleep(1500); // the program inside (the terminal's shell) is up
    for (const QString& keys : program.keysBefore)
        holdKeys(keys, 50);

    const QByteArray first = QByteArray(program.name) + (program.unicode ? " pasted ✓" : " pasted") + " with Return";
    ASSERT_TRUE(copyIntoHistory(first, QStringLiteral("UTF8_STRING"), QByteArray(program.name) + " pasted"));
    ASSERT_TRUE(pasteWithReturn(QLatin1String(program.wmClass)));
    const QByteArray second = QByteArray(program.name) + " clean paste";
    ASSERT_TRUE(copyIntoHistory(second, QStringLiteral("UTF8_STRING"), second));
    QThread::msleep(500);
    holdKeys(QStringLiteral("super+ctrl+v"));
    QThread::msleep(1500);

    for (const QString& keys : program.keysToSave)
        holdKeys(keys, 50);
    // An editor may end the file it saves with a line end.
    const QByteArray expected = first + second;
    auto received = [&] {
        const QByteArray text = readFile(out);
        return !program.keysToSave.isEmpty() && text.endsWith('\n') ? text.chopped(1) : text;
    };
    EXPECT_TRUE(waitUntil([&] { return received() == expected; }))
        << "received: " << readFile(out).toStdString() << " (" << readFile(out).toHex(' ').toStdString() << ")";
    QThread::msleep(700);
    EXPECT_EQ(received(), expected);
}

const QStringList kRawCat{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("stty raw -echo; exec cat > '%1'")};

INSTANTIATE_TEST_SUITE_P(
    Terminals, TextPaste,
    testing::Values(Program{"lxterminal", QStringList{"lxterminal", "-e"} + kRawCat, "Lxterminal", {}, {}},
                    Program{"mate_terminal", QStringList{"mate-terminal", "--disable-factory", "-x"} + kRawCat,
                            "Mate-terminal", {}, {}},
                    Program{"qterminal", QStringList{"qterminal", "-e"} + kRawCat, "qterminal", {}, {}},
                    // The default terminals of GNOME, Xfce and KDE, and Tilix: their entries say
                    // TerminalEmulator.
                    Program{"gnome_terminal",
                            QStringList{"dbus-run-session", "--", "gnome-terminal", "--wait", "--"} + kRawCat,
                            "Gnome-terminal", {}, {}},
                    Program{"xfce4_terminal", QStringList{"xfce4-terminal", "--disable-server", "-x"} + kRawCat,
                            "Xfce4-terminal", {}, {}},
                    Program{"tilix", QStringList{"dbus-run-session", "--", "tilix", "-e"} + kRawCat, "Tilix", {}, {}},
                    Program{"konsole", QStringList{"konsole", "-e"} + kRawCat, "konsole", {}, {}},
                    Program{"sakura", {"sakura", "-x", "sh -c \"" + kRawCat.last() + "\""}, "Sakura", {}, {}},
                    Program{"cool_retro_term", QStringList{"cool-retro-term", "-e"} + kRawCat, "cool-retro-term", {}, {}},
                    // Vim inside xterm, in insert mode: xterm's keys, Vim takes what the terminal types.
                    Program{"vim_in_xterm", {"xterm", "-e", "vim", "%1"}, "XTerm", {"i"},
                            {"Escape", "colon", "w", "q", "Return"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Editors, TextPaste,
    testing::Values(Program{"emacs", {"emacs", "-Q", "%1"}, "Emacs", {}, {"ctrl+x", "ctrl+s"}},
                    Program{"gvim", {"gvim", "-f", "%1"}, "Gvim", {"i"},
                            {"Escape", "colon", "w", "q", "Return"}},
                    Program{"xedit", {"xedit", "%1"}, "Xedit", {}, {"ctrl+x", "ctrl+s"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileManager {
    const char* name;
    QStringList command; // %1: the folder it shows
    const char* wmClass;
};

void PrintTo(const FileManager& program, std::ostream* os)
{
    *os << program.name;
}

class FilePaste : public DesktopPrograms, public testing::WithParamInterface<FileManager> { };

// A file clip, chosen with Return, is copied into the folder open in the file manager.
TEST_P(FilePaste, AFileClipPastedWithReturnIsCopiedIntoTheOpenFolder)
{
    const FileManager& program = GetParam();
    ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(program.name)).isEmpty())
        << program.name << " is not installed";
    const QString source = home.filePath(QStringLiteral("from/report final.txt"));
    QDir().mkpath(home.filePath(QStringLiteral("from")));
    QDir().mkpath(home.filePath(QStringLiteral("to")));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the report\n");
    }
    QStringList command;
    for (const QString& argument : program.command)
        command.append(QString(argument).replace(QStringLiteral("%1"), home.filePath(QStringLiteral("to"))));
    ChildGroup target = startProgram(command, QString::fromLatin1(program.name));
    ASSERT_TRUE(waitUntil([&] { return activeClass() == QLatin1String(program.wmClass); }, 30000))
        << activeClass().toStdString();
    QThread::msleep(1500);

    ASSERT_TRUE(copyIntoHistory(QUrl::fromLocalFile(source).toEncoded() + "\r\n", QStringLiteral("text/uri-list"),
                                "report final.txt"));
    ASSERT_TRUE(pasteWithReturn(QLatin1String(program.wmClass)));
    const QString copied = home.filePath(QStringLiteral("to/report final.txt"));
    EXPECT_TRUE(waitUntil([&] { return readFile(copied) == "the report\n"; })) << copied.toStdString();
    EXPECT_EQ(QDir(home.filePath(QStringLiteral("to"))).entryList(QDir::Files), QStringList{"report final.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    FileManagers, FilePaste,
    testing::Values(FileManager{"thunar", {"dbus-run-session", "--", "thunar", "%1"}, "Thunar"},
                    FileManager{"caja", {"dbus-run-session", "--", "caja", "--no-desktop", "--browser", "%1"},
                                "Caja"},
                    FileManager{"pcmanfm", {"pcmanfm", "%1"}, "Pcmanfm"},
                    FileManager{"nemo", {"dbus-run-session", "--", "nemo", "%1"}, "Nemo"},
                    FileManager{"nautilus", {"dbus-run-session", "--", "nautilus", "%1"}, "org.gnome.Nautilus"},
                    FileManager{"dolphin", {"dbus-run-session", "--", "dolphin", "%1"}, "dolphin"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
