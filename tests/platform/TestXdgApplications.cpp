// Which paste chord a window gets from its application's desktop entry, and the entries read again
// when the applications folders change.
#include "EventLoop.h"
#include "platform/x11/X11PasteChord.h"
#include "platform/xdg/XdgApplications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

void writeEntry(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Desktop Entry]\nType=Application\nName=Some program\n" + body);
}

QList<QByteArray> wmClass(const char* instance, const char* className)
{
    return {instance, className};
}

const X11PasteChord controlV{};
const X11PasteChord controlShiftV{.shift = true};
const X11PasteChord shiftInsert{.control = false, .shift = true, .key = XKB_KEY_Insert};
const X11PasteChord primaryShiftInsert{
    .control = false, .shift = true, .key = XKB_KEY_Insert, .selection = X11PasteChord::Selection::Primary};

// Two data folders as a session has them: the user's own (XDG_DATA_HOME) first, then the system's.
class DesktopEntryChord : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QByteArray terminal = "Categories=GTK;System;TerminalEmulator;\n";
        // Found by StartupWMClass only: neither its file name nor its program is the class.
        writeEntry(system("org.example.Shell.desktop"), terminal + "StartupWMClass=Fancy-shell\nExec=launch-shell\n");
        // By file name.
        writeEntry(system("lxterminal.desktop"), terminal + "Exec=lxterminal\n");
        // By the last component of a reverse-DNS file name.
        writeEntry(system("com.gexperts.Tilix.desktop"), terminal + "Exec=tilix\n");
        // By the program its Exec starts, quoted, after env and its settings.
        writeEntry(system("qterm-launcher.desktop"),
                   terminal + "Exec=env QT_SCALE_FACTOR=1 \"/opt/q term/bin/qterminal\" --drop\n");
        // A subfolder's entry, kde4/konsole.desktop (file id kde4-konsole), by Exec.
        writeEntry(system("kde4/konsole.desktop"), terminal + "Exec=konsole\n");
        // Editors, and a program that runs inside a terminal without being one.
        writeEntry(system("mousepad.desktop"), "Categories=GTK;Utility;TextEditor;\nExec=mousepad %F\n");
        writeEntry(system("emacs.desktop"),
                   "Categories=Utility;Development;TextEditor;\nStartupWMClass=Emacs\nExec=/usr/bin/emacs %F\n");
        writeEntry(system("htop.desktop"), "Categories=System;Monitor;\nTerminal=true\nExec=htop\n");
        // xterm's own entry says TerminalEmulator; the table keeps its PRIMARY keys.
        writeEntry(system("debian-xterm.desktop"), terminal + "StartupWMClass=XTerm\nExec=xterm\n");
        // The user's entry for a file id hides the system's: here a terminal no longer.
        writeEntry(system("sakura.desktop"), terminal + "Exec=sakura\n");
        writeEntry(user("sakura.desktop"), "Categories=Utility;\nExec=sakura\n");
        // Hidden=true in the user's folder: the application counts as not installed.
        writeEntry(system("tilda.desktop"), terminal + "Exec=/usr/bin/tilda\n");
        writeEntry(user("tilda.desktop"), "Hidden=true\n");
        // NoDisplay keeps an application out of menus; it is still installed.
        writeEntry(system("guake.desktop"), terminal + "NoDisplay=true\nExec=guake\n");
        // A StartupWMClass match decides before a file name match.
        writeEntry(system("viewer.desktop"), terminal + "Exec=viewer\n");
        writeEntry(system("org.example.Photos.desktop"), "Categories=Graphics;\nStartupWMClass=Viewer\n");
    }

    QString user(const QString& name) const { return dir.filePath("home/applications/" + name); }
    QString system(const QString& name) const { return dir.filePath("usr/applications/" + name); }
    QStringList folders() const { return {dir.filePath("home/applications"), dir.filePath("usr/applications")}; }

    QTemporaryDir dir;
};

TEST_F(DesktopEntryChord, TerminalsByTheirEntryEditorsByTheirsAndTheTableFirst)
{
    XdgApplications applications(folders());
    ASSERT_TRUE(spinUntil([&] { return applications.readCount() > 0; }));

    struct Case {
        QList<QByteArray> names;
        X11PasteChord expected;
    };
    const Case cases[] = {
        {wmClass("fancy", "Fancy-shell"), controlShiftV},           // StartupWMClass
        {wmClass("lxterminal", "Lxterminal"), controlShiftV},       // file name, any case
        {wmClass("tilix", "Tilix"), controlShiftV},                 // reverse-DNS file name
        {wmClass("qterminal", "qterminal"), controlShiftV},         // Exec program
        {wmClass("konsole", "konsole"), controlShiftV},             // in a subfolder
        {wmClass("guake", "Guake"), controlShiftV},                 // NoDisplay
        {wmClass("mousepad", "Mousepad"), controlV},                // an editor
        {wmClass("htop", "Htop"), controlV},                        // Terminal=true is not a terminal
        {wmClass("unknown", "Unknown"), controlV},                  // no entry
        {wmClass("sakura", "Sakura"), controlV},                    // the user's entry wins
        {wmClass("tilda", "Tilda"), controlV},                      // hidden by the user
        {wmClass("viewer", "Viewer"), controlV},                    // StartupWMClass before file name
        {wmClass("xterm", "XTerm"), primaryShiftInsert},            // the table wins
        {wmClass("xterm", "UXTerm"), primaryShiftInsert},
        {wmClass("urxvt", "URxvt"), primaryShiftInsert},
        {wmClass("xterm", "mlterm"), primaryShiftInsert},
        {wmClass("st-256color", "st-256color"), controlShiftV},
        {wmClass("main", "terminology"), controlShiftV},
        {wmClass("emacs", "Emacs"), shiftInsert},                   // the table before its TextEditor entry
        {wmClass("gvim", "Gvim"), primaryShiftInsert},
        {wmClass("xedit", "Xedit"), primaryShiftInsert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.names.first() + " / " + c.names.last()).toStdString());
        EXPECT_EQ(X11PasteChord::forWindowClass(c.names, &applications), c.expected);
    }
    // Without entries read, a terminal still gets Ctrl+V and the table still holds.
    EXPECT_EQ(X11PasteChord::forWindowClass(wmClass("lxterminal", "Lxterminal"), nullptr), controlV);
    EXPECT_EQ(X11PasteChord::forWindowClass(wmClass("xterm", "XTerm"), nullptr), primaryShiftInsert);
}

TEST_F(DesktopEntryChord, EntriesInstalledOrRemovedLaterAreReadAgain)
{
    // The user's folder does not exist yet: installing into it makes it.
    QDir(dir.filePath("home/applications")).removeRecursively();
    XdgApplications applications(folders());
    ASSERT_TRUE(spinUntil([&] { return applications.readCount() > 0; }));
    EXPECT_FALSE(applications.isTerminalEmulator(wmClass("cool-retro-term", "cool-retro-term")));

    writeEntry(system("cool-retro-term.desktop"), "Categories=System;TerminalEmulator;\nExec=cool-retro-term\n");
    EXPECT_TRUE(spinUntil([&] { return applications.isTerminalEmulator(wmClass("cool-retro-term", "x")); }, 10000));

    writeEntry(user("cool-retro-term.desktop"), "Hidden=true\n");
    EXPECT_TRUE(spinUntil([&] { return !applications.isTerminalEmulator(wmClass("cool-retro-term", "x")); }, 10000));

    QFile::remove(system("lxterminal.desktop"));
    EXPECT_TRUE(spinUntil([&] { return !applications.isTerminalEmulator(wmClass("lxterminal", "x")); }, 10000));
}

TEST(DesktopEntryFolders, ComeFromTheDataHomeThenTheDataDirsAndIgnoreRelativeOnes)
{
    qputenv("XDG_DATA_HOME", "/home/u/data");
    qputenv("XDG_DATA_DIRS", "/var/lib/flatpak/exports/share:relative/share:/usr/share/:/usr/share");
    EXPECT_EQ(XdgApplications::defaultApplicationFolders(),
              QStringList({"/home/u/data/applications", "/var/lib/flatpak/exports/share/applications",
                           "/usr/share/applications"}));
    qputenv("XDG_DATA_HOME", "relative");
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(XdgApplications::defaultApplicationFolders(),
              QStringList({QDir::homePath() + "/.local/share/applications", "/usr/local/share/applications",
                           "/usr/share/applications"}));
    qunsetenv("XDG_DATA_HOME");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
