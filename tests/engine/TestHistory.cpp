/*
 * Drives the store against real files in the fixture's home folder and checks what the history
 * file holds afterwards. Most tests put a history file or a Maccy database in place, call start(),
 * which loads or imports, and then compare the store's items with the bytes on disk. A further
 * start() on the same home stands for a restart, so what one store saved is what the next one
 * reads. Quitting and being killed are tried on a separate HISTORY_WRITER process, since the test
 * process has to live on to look at the file.
 */
#include "EngineFixture.h"

#include "ChildProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>

using History = EngineTest;

namespace {

// A file that cannot be opened gives the same empty result as an empty file. The wait for the
// writer's output relies on this, as it polls before that file need exist.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, because tests call this before a store has run in the home. It
// returns void because ASSERT_TRUE needs that; a failed open ends only this helper, and the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives bare names, so callers put the folder in front again. A folder that does not exist gives
// an empty list.
QStringList asideFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("history.json.unreadable-*")}, QDir::Files);
}

} // namespace

TEST_F(History, FileIsCompactInFieldOrderWithEscapedSlashesAndOwnerOnly)
{
    PebblerStore& s = start();
    // The text and the path carry quotes and slashes to exercise both escapes, and the times 1000
    // and 1000.5 show that a whole number is written without a fraction.
    ClipItem image(QStringLiteral("A"), QStringLiteral("a/b \"q\""), QStringLiteral("Editor"), QStringLiteral("editor"),
                   1000, 1000.5, 2, false, false, true, QStringLiteral("image"), QStringLiteral("/tmp/i.png"));
    s.setItems({image, textClip("B", "plain")});
    s.saveToDisk();

    // The comparison is byte for byte, so field order and spacing count. Clip B has no image, and
    // its imagePath key is left out rather than written as null.
    EXPECT_EQ(historyBytes(),
              R"([{"id":"A","text":"a\/b \"q\"","sourceApp":"Editor","sourceBundleId":"editor","createdAt":1000,)"
              R"("lastCopiedAt":1000.5,"copyCount":2,"isPinned":false,"isSecret":false,"wasCleaned":true,)"
              R"("category":"image","imagePath":"\/tmp\/i.png"},)"
              R"({"id":"B","text":"plain","sourceApp":"Editor","sourceBundleId":"editor","createdAt":1000,)"
              R"("lastCopiedAt":1000,"copyCount":1,"isPinned":false,"isSecret":false,"wasCleaned":false,)"
              R"("category":"text"}])");
    EXPECT_EQ(modeOf(historyPath()), 0600u);

    // An emptied history is saved as an empty array; the file is not removed.
    s.setItems({});
    s.saveToDisk();
    EXPECT_EQ(historyBytes(), "[]");
}

TEST_F(History, PinnedSecretsAreStoredAndComeBackUnpinnedOnesLiveOnlyInMemory)
{
    PebblerStore& s = start();
    // The two flags are pinned, then secret. P and U differ only in the pin, so the pin alone
    // decides which secret reaches the disk.
    s.setItems({textClip("P", "pinned secret", true, true), textClip("U", "loose secret", false, true),
                textClip("T", "plain text")});
    s.saveToDisk();

    PebblerStore& restarted = start();
    ASSERT_EQ(restarted.items().size(), 2);
    EXPECT_EQ(restarted.items()[0], textClip("P", "pinned secret", true, true));
    EXPECT_EQ(restarted.items()[1], textClip("T", "plain text"));
    EXPECT_EQ(restarted.selectedId(), "P");
}

TEST_F(History, AnUnusableFileIsKeptAsideAndNeverOverwritten)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    // The second and third cases are valid JSON and must be refused for their shape. The binary
    // case gives its length of 4 because it begins with a zero byte, where a plain C string would
    // end.
    const Case cases[] = {
        {"not json", "{{{ definitely not json"},
        {"not an array", R"({"id":"A"})"},
        {"clip without copyCount",
         R"([{"id":"A","text":"t","sourceApp":"S","sourceBundleId":"s","createdAt":1,"lastCopiedAt":1,)"
         R"("isPinned":false,"isSecret":false,"wasCleaned":false,"category":"text"}])"},
        {"binary", QByteArray("\x00\xff\xfe[", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the store of the previous case before its files are replaced. The old aside files
        // go too, so that the count of one below belongs to this case alone.
        store.reset();
        for (const QString& name : asideFiles(storageFolder()))
            QFile::remove(storageFolder() + "/" + name);
        writeFile(historyPath(), c.content);

        PebblerStore& s = start();
        EXPECT_TRUE(s.items().isEmpty());
        const QStringList aside = asideFiles(storageFolder());
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QRegularExpression(R"(^history\.json\.unreadable-\d{8}T\d{6}Z(-\d+)?$)").match(aside.first()).hasMatch())
            << aside.first().toStdString();
        EXPECT_EQ(readFile(storageFolder() + "/" + aside.first()), c.content);

        // The next save makes a new history.json, and the bytes set aside must survive that as
        // well.
        copyText("first clip after the damage");
        EXPECT_EQ(historyOnDisk().size(), 1u);
        EXPECT_EQ(readFile(storageFolder() + "/" + aside.first()), c.content);
    }
}

TEST_F(History, NoFileAndNoMaccyStartsEmptyAndWritesNothingUntilTheFirstCapture)
{
    PebblerStore& s = start();
    EXPECT_TRUE(s.items().isEmpty());
    EXPECT_FALSE(historyFileExists());
    copyText("first");
    EXPECT_EQ(historyOnDisk().size(), 1u);
}

TEST_F(History, ClipsThatShareAnIdAreWrittenWholeAtEverySave)
{
    // A file merged by hand: the same clip twice, and another clip with the same id.
    const ClipItem same = textClip("SAME", "the same clip");
    const ClipItem other = textClip("SAME", "another clip with that id");
    writeFile(historyPath(), QByteArray::fromStdString(ClipJson::encodeArray({same, same, other}).value()));
    const std::vector<ClipItem> expected{same, same, other};

    // The second run loads what the first one saved, so a clip lost only on reloading is noticed
    // too. Repeated saves catch a loss that builds up from one save to the next.
    for (int run = 0; run < 2; ++run) {
        PebblerStore& s = start();
        ASSERT_EQ(s.items().size(), 3);
        for (int save = 0; save < 3; ++save) {
            SCOPED_TRACE(QStringLiteral("start %1, save %2").arg(run).arg(save).toStdString());
            s.saveToDisk();
            const QByteArray bytes = historyBytes();
            EXPECT_EQ(ClipJson::decodeArray(bytes.toStdString()), expected) << bytes.toStdString();
        }
    }
    EXPECT_TRUE(asideFiles(storageFolder()).isEmpty());
}

TEST_F(History, TheLastSaveIsOnDiskWhenTheProgramQuits)
{
    // Large clips, so the last write is still running when the application is told to quit.
    const ChildResult result =
        runChild({QStringLiteral(HISTORY_WRITER), home.path(), QStringLiteral("quit"), QStringLiteral("4"),
                  QStringLiteral("8000000")},
                 60000);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const std::vector<ClipItem> onDisk = historyOnDisk();
    ASSERT_EQ(onDisk.size(), 4u);
    // The newest clip in front, at its full length, shows that the last write was neither skipped
    // nor cut short.
    EXPECT_EQ(onDisk.front().id, "clip-3");
    EXPECT_EQ(onDisk.front().text.size(), 8000000);
}

TEST(HexDecoding, DecodesUpperAndLowerCaseSkipsBadPairsAndRejectsBadUtf8)
{
    struct Case {
        QString hex;
        std::optional<QString> text;
    };
    // Input is read in pairs: 48 ZZ 69 loses the bad middle pair and gives "Hi", while 48 69 0
    // ends in a single digit that counts as a zero byte, giving three characters. FF can never
    // occur in UTF-8, and C3 needs a continuation byte, which 28 is not. Empty input is a valid
    // empty text, not a failure.
    const Case cases[] = {
        {"48656C6C6F", QStringLiteral("Hello")},
        {"68656c6c6f", QStringLiteral("hello")},
        {"E282AC", QStringLiteral("€")},
        {"48ZZ69", QStringLiteral("Hi")},
        {"48690", QString::fromLatin1("Hi\0", 3)},
        {"", QString()},
        {"FF", std::nullopt},
        {"C328", std::nullopt},
        {"EFBBBF41", QString(QChar(0xFEFF)) + QStringLiteral("A")}, // a leading U+FEFF is part of the text
    };
    for (const Case& c : cases)
        EXPECT_EQ(PebblerStore::decodeHexUTF8(c.hex), c.text) << c.hex.toStdString();
}

class MaccyImport : public EngineTest {
protected:
    QString database() const
    {
        return home.filePath(
            "Library/Containers/org.p0deje.Maccy/Data/Library/Application Support/Maccy/Storage.sqlite");
    }

    // Sends the tables and the rows through the sqlite3 command in one call. Call it once per
    // home, as creating the tables again would fail.
    void makeDatabase(const QString& rows)
    {
        QDir().mkpath(QFileInfo(database()).path());
        const QString sql = QStringLiteral(
                                "CREATE TABLE ZHISTORYITEM (Z_PK INTEGER PRIMARY KEY, ZAPPLICATION VARCHAR, "
                                "ZNUMBEROFCOPIES INTEGER, ZLASTCOPIEDAT TIMESTAMP, ZPIN VARCHAR, ZTITLE VARCHAR);"
                                "CREATE TABLE ZHISTORYITEMCONTENT (Z_PK INTEGER PRIMARY KEY, ZITEM INTEGER, "
                                "ZTYPE VARCHAR, ZVALUE BLOB);") +
                            rows;
        const ChildResult result = runChild({"sqlite3", database(), sql});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    }

    // One history item with one plain-text content.
    static QString row(int pk, const QString& app, const QString& copies, const QString& time, const QString& pin,
                       const QString& value, const QString& type = "public.utf8-plain-text")
    {
        // Apart from the type, which is quoted here, the strings are pasted in as SQL, so callers
        // quote text themselves and can pass NULL or a value of the wrong type. The key fills
        // every %1 first; the second call then fills %2 to %7 in one pass, so a percent sign in a
        // value is not taken for a marker. Type comes before value there, unlike in the
        // parameters.
        return QStringLiteral("INSERT INTO ZHISTORYITEM VALUES (%1, %2, %3, %4, %5, 'title');"
                              "INSERT INTO ZHISTORYITEMCONTENT VALUES (%1, %1, '%6', %7);")
            .arg(pk)
            .arg(app, copies, time, pin, type, value);
    }
};

TEST_F(MaccyImport, RowsBecomeClipsByTheImportRules)
{
    // Six of the ten rows survive. Row 3 repeats the text of row 1 once that is trimmed, row 4 is
    // only white space, row 5 is not valid UTF-8 and row 6 is not text.
    makeDatabase(row(1, "'com.apple.Safari'", "3", "700000000.5", "NULL", "CAST('  newest text  ' AS BLOB)") +
                 row(2, "NULL", "0", "600000000", "'b'", "CAST('pinned one' AS BLOB)") +
                 row(3, "'org.mozilla.FIREFOX'", "7", "500000000", "NULL", "CAST('newest text' AS BLOB)") +
                 row(4, "'com.example.app'", "1", "400000000", "NULL", "CAST(' ' || char(10) || '  ' AS BLOB)") +
                 row(5, "'com.example.app'", "1", "300000000", "NULL", "X'FFFE41'") +
                 row(6, "'com.example.app'", "1", "290000000", "NULL", "X'89504E47'", "public.png") +
                 row(7, "'com.bitwarden.desktop'", "2", "250000000", "NULL", "CAST('hunter2' AS BLOB)") +
                 row(8, "'com.apple.Safari'", "1", "100000000", "NULL", "CAST('https://example.com/x' AS BLOB)") +
                 row(9, "'org.mozilla.FIREFOX'", "-4", "0", "NULL", "CAST('zero time' AS BLOB)") +
                 row(10, "'MixedCase App'", "'many'", "-5", "NULL", "CAST('negative time' AS BLOB)"));

    // Rows without a usable time get the moment of the import, which can only be checked as lying
    // between these two readings.
    const double before = PebblerStore::currentTime();
    PebblerStore& s = start();
    const double after = PebblerStore::currentTime();

    ASSERT_EQ(s.items().size(), 6);
    EXPECT_EQ(s.statusBanner(), "Imported 6 clips from Maccy history · SecretShield active");
    EXPECT_EQ(s.selectedId(), s.items().first().id);

    struct Expected {
        QString text;
        QString sourceApp;
        QString sourceBundleId;
        qint64 copyCount;
        std::optional<double> time; // nothing: the time of the import
        bool pinned;
        bool secret;
        QString category;
    };
    // Counts of 0, -4 and 'many' all become 1, and the duplicate in row 3 does not add its 7 to
    // the 3 of row 1. The app name is the part after the last dot with only its first letters in
    // upper case, while the bundle id keeps its spelling. Positive times are shifted by 978307200,
    // so 700000000.5 becomes 1678307200.5.
    const Expected expected[] = {
        {"newest text", "Safari", "com.apple.Safari", 3, 700000000.5 + 978307200, false, false, "text"},
        {"pinned one", "Maccy", "Maccy", 1, 600000000.0 + 978307200, true, false, "text"},
        {"hunter2", "Desktop", "com.bitwarden.desktop", 2, 250000000.0 + 978307200, false, true, "secret"},
        {"https://example.com/x", "Safari", "com.apple.Safari", 1, 100000000.0 + 978307200, false, false, "link"},
        {"zero time", "Firefox", "org.mozilla.FIREFOX", 1, std::nullopt, false, false, "text"},
        {"negative time", "Mixedcase App", "MixedCase App", 1, std::nullopt, false, false, "text"},
    };
    for (int i = 0; i < 6; ++i) {
        const ClipItem& clip = s.items()[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.text.toStdString());
        EXPECT_EQ(clip.text, e.text);
        EXPECT_EQ(clip.sourceApp, e.sourceApp);
        EXPECT_EQ(clip.sourceBundleId, e.sourceBundleId);
        EXPECT_EQ(clip.copyCount, e.copyCount);
        if (e.time) {
            EXPECT_DOUBLE_EQ(clip.lastCopiedAt, *e.time);
        } else {
            EXPECT_GE(clip.lastCopiedAt, before);
            EXPECT_LE(clip.lastCopiedAt, after);
        }
        EXPECT_EQ(clip.createdAt, clip.lastCopiedAt);
        EXPECT_EQ(clip.isPinned, e.pinned);
        EXPECT_EQ(clip.isSecret, e.secret);
        EXPECT_EQ(clip.category, e.category);
        EXPECT_FALSE(clip.wasCleaned);
        EXPECT_EQ(clip.id.size(), 36);
    }
    // Written at once, without the unpinned secret.
    const std::vector<ClipItem> onDisk = historyOnDisk();
    ASSERT_EQ(onDisk.size(), 5u);
    // The link was item 3 in memory; with the secret before it left out, it moves to index 2.
    EXPECT_EQ(onDisk[2].text, "https://example.com/x");
}

TEST_F(MaccyImport, RunsAtEveryStartUntilTheHistoryHoldsAClip)
{
    makeDatabase(row(1, "'com.apple.Safari'", "1", "1000", "NULL", "CAST('from maccy' AS BLOB)"));
    // A history file that exists but holds no clips does not stop the import.
    writeFile(historyPath(), "[]");

    PebblerStore& first = start();
    ASSERT_EQ(first.items().size(), 1);
    // Kept as a copy, to compare with the ids seen after later starts.
    const QString importedId = first.items().first().id;
    EXPECT_EQ(historyOnDisk().size(), 1u);

    PebblerStore& second = start();
    ASSERT_EQ(second.items().size(), 1);
    EXPECT_EQ(second.items().first().id, importedId) << "loaded from the file, not imported again";
    EXPECT_EQ(second.statusBanner().left(5), "Ready");

    second.setItems({});
    second.saveToDisk();
    PebblerStore& third = start();
    ASSERT_EQ(third.items().size(), 1);
    // The same row is imported afresh, so it gets a new id; an equal id would mean the clip had
    // come from the file.
    EXPECT_NE(third.items().first().id, importedId);
}

TEST_F(MaccyImport, ADatabaseWithoutTheTablesImportsNothing)
{
    QDir().mkpath(QFileInfo(database()).path());
    // The file is in the right place but is not SQLite data, so the import has to give up quietly,
    // leaving the usual banner and creating no history file.
    writeFile(database(), "not a database at all");
    PebblerStore& s = start();
    EXPECT_TRUE(s.items().isEmpty());
    EXPECT_EQ(s.statusBanner().left(5), "Ready");
    EXPECT_FALSE(historyFileExists());
}

TEST_F(History, AWriterKilledAtAnyMomentLeavesAFileThatParses)
{
    int sawFile = 0;
    for (int round = 0; round < 25; ++round) {
        ChildGroup::Options options;
        // The writer's standard output goes to a file so that the loop below can poll it for the
        // word "saved".
        options.stdoutPath = home.filePath("writer.out");
        ChildGroup writer({QStringLiteral(HISTORY_WRITER), home.path()}, options);
        ASSERT_TRUE(writer.started());
        // Wait for the first save, then let it run a random while before the kill.
        ASSERT_TRUE(spinUntil([&] { return readFile(home.filePath("writer.out")).contains("saved"); }, 10000));
        // The pause is 1 to 59 milliseconds, so over the rounds the kill lands at different points
        // of the writer's work.
        QThread::msleep(QRandomGenerator::global()->bounded(1, 60));
        ::kill(writer.pid(), SIGKILL);
        writer.stop();

        // The history file is not removed between rounds, so each later writer starts on what the
        // killed one left behind.
        const QByteArray bytes = historyBytes();
        ASSERT_FALSE(bytes.isEmpty());
        const auto decoded = ClipJson::decodeArray(bytes.toStdString());
        ASSERT_TRUE(decoded.has_value()) << "round " << round;
        EXPECT_FALSE(decoded->empty());
        ++sawFile;
        // Otherwise the next wait could be satisfied by this round's "saved", and the new writer
        // might be killed before its first save.
        QFile::remove(home.filePath("writer.out"));
    }
    EXPECT_EQ(sawFile, 25);
    // A file set aside would be the trace of a history found unreadable in some round, even if a
    // later save had replaced it with a good one.
    EXPECT_TRUE(asideFiles(storageFolder()).isEmpty());
}
