// Text recognition through the real helper program and real Tesseract, and through helpers that crash,
// hang or answer garbage.
#include "ChildProcess.h"
#include "EventLoop.h"
#include "HelperTextRecognizer.h"
#include "RecognitionProtocol.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const QString kHelper = QStringLiteral(PEBBLER_OCR_HELPER);

const QStringList kLines = {
    "Pebbler keeps every clip you copy",
    "Screenshots become searchable text",
    "Quarterly revenue grew 42 percent",
};

QByteArray procFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int threadCount(pid_t pid)
{
    for (const QByteArray& line : procFile(pid, "status").split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return 0;
}

class Recognition : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(textPage(kLines).save(text, "PNG"));
    }

    static HelperTextRecognizer::Options helper(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        HelperTextRecognizer::Options options;
        options.command = {kHelper};
        options.timeLimit = limit;
        return options;
    }

    // A helper that misbehaves as the mode file says, once (it removes the file), and is the real helper
    // whenever there is no mode file.
    HelperTextRecognizer::Options misbehaving(std::chrono::milliseconds limit)
    {
        HelperTextRecognizer::Options options = helper(limit);
        const char* script = R"(mode=$(cat "$1" 2>/dev/null) && rm -f "$1"
case "$mode" in
  hang) exec sleep 100000 ;;
  exit) exit 0 ;;
  garbage*) printf "${mode#garbage }"; exec sleep 100000 ;;
  *) real="$2"; shift 2; exec "$real" "$@" ;;
esac)";
        options.command = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(script),
                           QStringLiteral("pebbler-ocr-test"), modeFile, kHelper};
        return options;
    }

    void setMode(const QByteArray& mode)
    {
        QFile file(modeFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mode);
    }

    static QList<pid_t> helpers() { return childProcesses(::getpid()); }

    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text.png"));
    const QString modeFile = dir.filePath(QStringLiteral("mode"));
};

} // namespace

TEST_F(Recognition, ReadsDrawnLinesInReadingOrder)
{
    HelperTextRecognizer recognizer(helper());
    EXPECT_EQ(recognizer.recognizeLines(text), kLines);
}

TEST_F(Recognition, GivesNoLinesForBlankOrTinyImagesAndNothingForAFileThatIsNoImage)
{
    QImage blank(800, 600, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(dir.filePath(QStringLiteral("blank.png")), "PNG"));
    ASSERT_TRUE(QImage(1, 1, QImage::Format_RGB32).save(dir.filePath(QStringLiteral("dot.png")), "PNG"));
    QFile notImage(dir.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(notImage.open(QIODevice::WriteOnly));
    notImage.write("plain text, not a picture\n");
    notImage.close();

    HelperTextRecognizer recognizer(helper());
    EXPECT_EQ(recognizer.recognizeLines(dir.filePath(QStringLiteral("blank.png"))), QStringList());
    EXPECT_EQ(recognizer.recognizeLines(dir.filePath(QStringLiteral("dot.png"))), QStringList());
    EXPECT_EQ(recognizer.recognizeLines(notImage.fileName()), std::nullopt);
    EXPECT_EQ(recognizer.recognizeLines(dir.filePath(QStringLiteral("missing.png"))), std::nullopt);
    // A path with a line feed and non-ASCII characters reaches the helper whole.
    const QString odd = dir.filePath(QStringLiteral("two\nlines é 📷.png"));
    ASSERT_TRUE(QFile::copy(text, odd));
    EXPECT_EQ(recognizer.recognizeLines(odd), kLines);
}

TEST_F(Recognition, SixCallersShareAtMostFourSingleThreadedHelpers)
{
    HelperTextRecognizer::Options options = helper();
    options.maxHelpers = 4;
    HelperTextRecognizer recognizer(options);
    std::vector<std::optional<QStringList>> results(6);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (std::optional<QStringList>& result : results)
        threads.emplace_back([&] {
            result = recognizer.recognizeLines(text);
            ++finished;
        });
    int mostHelpers = 0;
    int mostThreads = 0;
    while (finished.load() < int(results.size())) {
        const QList<pid_t> running = helpers();
        mostHelpers = std::max(mostHelpers, int(running.size()));
        for (pid_t pid : running) {
            mostThreads = std::max(mostThreads, threadCount(pid));
            const QByteArray environment = procFile(pid, "environ");
            if (!environment.isEmpty()) {
                EXPECT_TRUE(environment.contains(QByteArray("OMP_THREAD_LIMIT=1\0", 19)));
            }
        }
        QThread::msleep(2);
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::optional<QStringList>& lines : results)
        EXPECT_EQ(lines, kLines);
    EXPECT_EQ(mostHelpers, 4);
    EXPECT_EQ(mostThreads, 1) << "one recognition, one thread";
}

TEST_F(Recognition, AHelperKilledMidRecognitionCostsThatImageOnly)
{
    // A page of text large enough to keep Tesseract busy for a while.
    QStringList page;
    for (int i = 0; i < 40; ++i)
        page.append(kLines[i % kLines.size()] + QStringLiteral(" on row %1").arg(i));
    const QString big = dir.filePath(QStringLiteral("page.png"));
    ASSERT_TRUE(textPage(page, {2400, 4100}).save(big, "PNG"));

    HelperTextRecognizer recognizer(helper());
    std::optional<QStringList> killed;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        killed = recognizer.recognizeLines(big);
        done = true;
    });
    // Busy: its CPU time grows past what starting and reading the request take.
    pid_t busy = 0;
    ASSERT_TRUE(spinUntil([&] {
        const QList<pid_t> running = helpers();
        if (running.isEmpty())
            return false;
        busy = running.first();
        const QList<QByteArray> stat = procFile(busy, "stat").split(')').value(1).split(' ');
        return stat.size() > 15 && stat[12].toLongLong() + stat[13].toLongLong() > 50;  // utime + stime, in ticks
    }, 20000));
    ASSERT_FALSE(done.load());
    ::kill(busy, SIGKILL);
    caller.join();
    EXPECT_EQ(killed, QStringList());
    EXPECT_TRUE(spinUntil([&] { return !helpers().contains(busy); }, 20000)) << "the killed helper is reaped";
    EXPECT_EQ(recognizer.recognizeLines(text), kLines);
}

TEST_F(Recognition, AHelperThatHangsIsKilledAtTheTimeLimit)
{
    // The limit also bounds the next, real recognition: a fresh helper that loads its model first, which
    // took 1.5 s on a machine loaded by parallel builds.
    HelperTextRecognizer recognizer(misbehaving(std::chrono::seconds(4)));
    setMode("hang");
    EXPECT_EQ(recognizer.recognizeLines(text), QStringList());
    EXPECT_TRUE(spinUntil([] { return helpers().isEmpty(); }, 20000)) << "the hung helper is killed and reaped";
    EXPECT_EQ(recognizer.recognizeLines(text), kLines);
}

TEST_F(Recognition, GarbageOrNoAnswerCountsAsNoTextAndTheNextImageIsRead)
{
    const QByteArray cases[] = {
        "exit",                               // leaves without answering
        "garbage hello\\n",                   // not the protocol
        "garbage lines 1\\n2\\n\\303(",       // a line that is not UTF-8
        "garbage lines 1\\n999999999\\n",     // a line longer than any answer may be
        "garbage lines 99999999\\n",          // more lines than any answer may hold
        "garbage lines -1\\n",                // no count
        "garbage unreadable\\nextra",         // more than one answer
    };
    for (const QByteArray& mode : cases) {
        // A new recognizer starts a new helper, which reads the mode. The limit only bounds a case this
        // test gets wrong; each is recognised as broken at once.
        HelperTextRecognizer recognizer(misbehaving(std::chrono::seconds(30)));
        setMode(mode);
        EXPECT_EQ(recognizer.recognizeLines(text), QStringList()) << mode.constData();
        EXPECT_EQ(recognizer.recognizeLines(text), kLines) << mode.constData();
    }
}

TEST_F(Recognition, AHelperWithoutWorkExitsAndIsReapedAndTheNextCallStartsAnother)
{
    HelperTextRecognizer::Options options = helper();
    options.idleExit = std::chrono::milliseconds(500);
    HelperTextRecognizer recognizer(options);
    EXPECT_EQ(recognizer.recognizeLines(text), kLines);
    EXPECT_TRUE(spinUntil([] { return helpers().isEmpty(); }, 20000));
    EXPECT_EQ(recognizer.recognizeLines(text), kLines);
}

// Screenshots as people take them, rendered by real programs (bench/ocr/render makes the same kind):
// each expected line is a group of words that must come back together in one line, and the lines in
// this order, so a table read column by column or a lost line fails as surely as a misread word.
namespace {

struct Screenshot {
    const char* file;
    QList<QStringList> lines;
};

// The index of the first line at or after `from` that holds every word of `words`, or -1.
qsizetype lineWithWords(const QStringList& lines, qsizetype from, const QStringList& words)
{
    for (qsizetype i = from; i < lines.size(); ++i) {
        const QStringList found = lines[i].split(u' ', Qt::SkipEmptyParts);
        if (std::all_of(words.begin(), words.end(), [&](const QString& word) { return found.contains(word); }))
            return i;
    }
    return -1;
}

void expectLines(HelperTextRecognizer& recognizer, const Screenshot& shot)
{
    const QString path = QStringLiteral(PEBBLER_SCREENSHOTS "/") + QLatin1String(shot.file);
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    const std::optional<QStringList> lines = recognizer.recognizeLines(path);
    ASSERT_TRUE(lines.has_value()) << shot.file;
    qsizetype next = 0;
    for (const QStringList& words : shot.lines) {
        const qsizetype at = lineWithWords(*lines, next, words);
        EXPECT_GE(at, 0) << shot.file << ": no line with " << words.join(u' ').toStdString() << " after line "
                         << next << " in:\n" << lines->join(u'\n').toStdString();
        if (at >= 0)
            next = at + 1;
    }
}

} // namespace

TEST_F(Recognition, ReadsSmallTextOfDarkAndLightThemesAndTextOnColouredButtons)
{
    const Screenshot cases[] = {
        // xterm, 12 px DejaVu Sans Mono, light grey on near-black.
        {"terminal-dark-12px.png",
         {{"$", "ls", "-l", "src/platform"},
          {"total", "24"},
          {"drwxr-xr-x", "dana", "staff", "4096", "fake"},
          {"drwxr-xr-x", "dana", "staff", "09:40", "tesseract"},
          {"drwxr-xr-x", "3", "dana", "18:03"},
          {"-rw-r--r--", "dana", "staff", "2311", "Platform.h"}}},
        // xterm, 11 px: a straight quote in a monospaced font is no curly one.
        {"pytest-dark-11px.png", {{"FAILED", "tests/test_parser.py::test_quotes", "-", "KeyError:", "'name'"}}},
        // rxvt-unicode, 11 px, near-black on white.
        {"terminal-light-11px.png",
         {{"$", "ls", "-l", "src/platform"},
          {"drwxr-xr-x", "2", "dana", "staff", "4096", "Dec", "17", "09:12", "fake"},
          {"drwxr-xr-x", "09:40", "tesseract"},
          {"-rw-r--r--", "2311", "Platform.h"}}},
        // Grey 11 px labels of a web page, cropped close.
        {"labels-light-11px.png",
         {{"Last", "synced", "4", "minutes", "ago", "from", "the", "office", "laptop"},
          {"Storage", "used", "3.2", "GB", "of", "15"}}},
        // White text on blue, green and red buttons of a light page.
        {"buttons.png", {{"Save", "changes", "Download", "Delete", "account"}}},
    };
    HelperTextRecognizer recognizer(helper());
    for (const Screenshot& shot : cases)
        expectLines(recognizer, shot);
}

TEST_F(Recognition, ATwoRowTableKeepsItsRows)
{
    HelperTextRecognizer recognizer(helper());
    expectLines(recognizer, {"table-two-rows.png",
                             {{"North", "1204", "58200", "up", "4", "percent"},
                              {"South", "877", "41350", "down", "2", "percent"}}});
}

TEST_F(Recognition, ReadsColouredTerminalTextAndTablesRowByRowAndProseColumnByColumn)
{
    const Screenshot cases[] = {
        // rxvt-unicode on a beige ground, 12 px: Debian's prompt, user@host bold green, the path bold blue.
        {"prompt-green-on-light.png",
         {{"dana@hal:~/src/pebbler$", "df", "-h", "/home", "/var"},
          {"Filesystem", "Size", "Used", "Avail"},
          {"dana@hal:~/src/pebbler$", "free", "-m"}}},
        // xterm on Tango's dark grey: git status in its red.
        {"git-status-red-on-dark.png",
         {{"$", "git", "status", "--short"},
          {"M", "src/platform/tesseract/Preparation.cpp"},
          {"D", "docs/old-notes.md"},
          {"Changes", "not", "staged", "for", "commit:"},
          {"modified:", "src/app/Main.cpp"},
          {"deleted:", "docs/old-notes.md"}}},
        // xterm on white: git log --oneline's yellow hashes and coloured decorations.
        {"git-log-yellow-on-light.png",
         {{"9f3c2d1", "(HEAD", "->", "main,", "origin/main)", "Keep", "the", "newest"},
          {"41be7a0", "Trim", "trailing", "spaces"},
          {"c07d55e", "(tag:", "v2.4.1)", "Show"},
          {"77ad310", "Read", "coloured", "prompts"}}},
        // xterm on Tango's dark grey, grep --color: a dot in a monospaced font leaves a gap as wide as a
        // word space, yet the call is one word.
        {"grep-colour-on-dark.png", {{"src/model/History.cpp:88:", "if", "(clipboard.isEmpty())"}}},
        // zenity --list, Adwaita dark: the header row above three columns, the rows, the buttons.
        {"list-dialog.png",
         {{"Name", "Size", "Copied"},
          {"notes.txt", "4", "KB", "Yesterday"},
          {"report.pdf", "Monday"},
          {"photo.png", "Today"},
          {"Cancel"}}},
        // A page of two prose columns under a heading: the left column's sentence, then the right one's.
        {"two-column-page.png",
         {{"Notes", "from", "the", "field", "trip"},
          {"We", "left", "the", "harbour", "before", "sunrise"},
          {"coast", "road", "north", "past", "the", "lighthouse"},
          {"works."},
          {"In", "the", "afternoon", "the", "group", "split"},
          {"along", "the", "river", "while", "the", "rest"},
          {"dunes."}}},
    };
    HelperTextRecognizer recognizer(helper());
    for (const Screenshot& shot : cases)
        expectLines(recognizer, shot);
}

TEST(RecognitionProtocol, AnswersKeepEveryCharacterAndArriveOnlyWhenWhole)
{
    const std::optional<QStringList> answers[] = {
        QStringList{QStringLiteral("\uFEFFstarts with a byte-order mark"), QStringLiteral("Zürich 日本語 📷"), QString(),
                    QStringLiteral("inner\nline feed")},
        QStringList{},
        std::nullopt,
    };
    for (const std::optional<QStringList>& answer : answers) {
        const QByteArray bytes = RecognitionProtocol::encodeAnswer(answer);
        for (qsizetype cut = 0; cut < bytes.size(); ++cut)
            ASSERT_EQ(RecognitionProtocol::parseAnswer(bytes.first(cut)).state, RecognitionProtocol::Parse::Incomplete) << cut;
        const RecognitionProtocol::AnswerParse whole = RecognitionProtocol::parseAnswer(bytes);
        EXPECT_EQ(whole.state, RecognitionProtocol::Parse::Complete);
        EXPECT_EQ(whole.consumed, bytes.size());
        EXPECT_EQ(whole.lines, answer);
    }

    const QString path = QStringLiteral("/tmp/two\nlines é.png");
    const QByteArray request = RecognitionProtocol::encodeRequest(path) + "5\n/next";
    const RecognitionProtocol::RequestParse parsed = RecognitionProtocol::parseRequest(request);
    EXPECT_EQ(parsed.state, RecognitionProtocol::Parse::Complete);
    EXPECT_EQ(parsed.imagePath, path);
    EXPECT_EQ(request.mid(parsed.consumed), "5\n/next");
    for (const QByteArray& bad : {QByteArray("0\n"), QByteArray("x\n"), QByteArray("99999999\n"), QByteArray("3\na\0b", 5)})
        EXPECT_EQ(RecognitionProtocol::parseRequest(bad).state, RecognitionProtocol::Parse::Malformed) << bad.constData();
}

// Fonts need an application object; drawing into an image needs no display.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
