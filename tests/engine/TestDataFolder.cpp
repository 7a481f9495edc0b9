// The storage folder and images/ are used only when they are this user's own, and no write goes through
// a link at the written name. The other user is nobody (setpriv), as in the updater's tests.
#include "EngineFixture.h"

#include "ChildProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs a command as another user than the one running the tests (nobody when that is root).
ChildResult asOtherUser(const QStringList& argv)
{
    const QStringList prefix = ::geteuid() == 0 ? QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                                              QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")}
                                                : QStringList{};
    return runChild(prefix + argv);
}

FakePasteboard::Content imageCopy()
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    FakePasteboard::Content content;
    content.png = encoded(image, "PNG");
    return content;
}

using DataFolderTest = EngineTest;

} // namespace

TEST_F(DataFolderTest, AFolderOfAnotherUserIsNeitherReadNorWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to set up";
    // The victim's file, and a storage folder that another user made and left open to all.
    const QString victim = home.filePath(QStringLiteral(".profile"));
    ASSERT_TRUE(writeFile(victim, "export PATH=/usr/bin\n"));
    ASSERT_TRUE(QDir().mkpath(storageFolder()));
    ASSERT_EQ(runChild({QStringLiteral("chown"), QStringLiteral("65534:65534"), storageFolder()}).exitCode, 0);
    ASSERT_EQ(::chmod(QFile::encodeName(storageFolder()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    // A history of theirs, which must not become ours.
    ASSERT_EQ(asOtherUser({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2\""),
                           QStringLiteral("sh"),
                           QString::fromStdString(ClipJson::encodeArray({textClip("THEIRS", "rm -rf ~")}).value()),
                           historyPath()})
                  .exitCode,
              0);

    testing::internal::CaptureStderr();
    PebblerStore& s = start();
    EXPECT_TRUE(s.items().isEmpty());
    // Once running, the other user puts a link to the victim's file in the history's place.
    ASSERT_EQ(asOtherUser({QStringLiteral("ln"), QStringLiteral("-sfn"), victim, historyPath()}).exitCode, 0);
    copyText("first");
    copyText("second");
    copy(imageCopy());
    s.flushHistory();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(readFile(victim), "export PATH=/usr/bin\n");
    EXPECT_EQ(QFileInfo(historyPath()).symLinkTarget(), victim);
    EXPECT_EQ(QDir(storageFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("history.json")});
    EXPECT_EQ(s.items().size(), 3);
    // Said once, on standard error only.
    const std::string line = "Pebbler: " + storageFolder().toStdString()
                             + " is a link or not a folder of this user's own; the history is kept in memory and "
                               "nothing is written there.\n";
    EXPECT_EQ(said, line);
    EXPECT_EQ(s.statusBanner(), PebblerStore::readyBanner);
}

TEST_F(DataFolderTest, AStorageFolderThatIsALinkIsNotUsed)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".local/share"))));
    ASSERT_TRUE(QFile::link(elsewhere.path(), storageFolder()));
    testing::internal::CaptureStderr();
    PebblerStore& s = start();
    copyText("kept in memory");
    s.flushHistory();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is a link or not a folder of this user's own"), std::string::npos);
    EXPECT_EQ(s.items().size(), 1);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

TEST_F(DataFolderTest, WritesReplaceALinkAtTheNameAndNeverFollowIt)
{
    // Links at the written names, in the user's own folder: a write replaces the link.
    const QString target = home.filePath(QStringLiteral("target"));
    ASSERT_TRUE(writeFile(target, "untouched"));
    ASSERT_TRUE(QDir().mkpath(storageFolder()));
    ASSERT_TRUE(QFile::link(target, historyPath()));
    ASSERT_TRUE(QFile::link(target, storageFolder() + QStringLiteral("/latest-image.png")));

    PebblerStore& s = start();
    EXPECT_TRUE(s.items().isEmpty()); // the target is no history: it was moved aside, link and all
    ASSERT_TRUE(QFile::link(target, historyPath()));
    copyText("a clip");
    copy(imageCopy());
    const ClipItem image = s.items().first();
    ASSERT_TRUE(QFile::remove(*image.imagePath));
    ASSERT_TRUE(QFile::link(target, *image.imagePath));
    copyText("another clip");
    s.flushHistory();

    EXPECT_EQ(readFile(target), "untouched");
    EXPECT_FALSE(QFileInfo(historyPath()).isSymLink());
    EXPECT_EQ(historyOnDisk().size(), 3u);
    EXPECT_EQ(QFileInfo(storageFolder() + QStringLiteral("/latest-image.png")).symLinkTarget(), *image.imagePath);
}

TEST_F(DataFolderTest, ImagesAreTheOwnersAloneAndNeverWrittenThroughALinkedFolder)
{
    // A folder from an earlier version, open to all who can reach it.
    ASSERT_TRUE(QDir().mkpath(storageFolder() + QStringLiteral("/images")));
    ASSERT_EQ(::chmod(QFile::encodeName(storageFolder() + QStringLiteral("/images")).constData(), 0755), 0);
    const mode_t umask = ::umask(0);
    PebblerStore& s = start();
    copy(imageCopy());
    s.flushHistory();
    ::umask(umask);
    const QString png = *s.items().first().imagePath;
    EXPECT_EQ(modeOf(storageFolder()), 0700u);
    EXPECT_EQ(modeOf(storageFolder() + QStringLiteral("/images")), 0700u);
    EXPECT_EQ(modeOf(png), 0600u);
    EXPECT_EQ(modeOf(historyPath()), 0600u);
    EXPECT_EQ(QDir(storageFolder() + QStringLiteral("/images")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(png).fileName()});

    // images/ replaced by a link: nothing goes through it; said once.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(storageFolder() + QStringLiteral("/images")).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), storageFolder() + QStringLiteral("/images")));
    testing::internal::CaptureStderr();
    copy(imageCopy());
    copy(imageCopy());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.items().size(), 3);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_EQ(said, "Pebbler: " + storageFolder().toStdString()
                        + "/images is a link or not a folder of this user's own; images are not stored there.\n");
}

TEST_F(DataFolderTest, TheSettingsFileReplacesALinkAtItsNameAndNeverWritesThroughIt)
{
    // The settings file's name is a link to another file, and then a dangling one.
    const QString settingsFile = home.filePath(QStringLiteral("pebbler.conf"));
    const QString victim = home.filePath(QStringLiteral("victim.conf"));
    ASSERT_TRUE(writeFile(victim, "[General]\nsomeone=else\n"));
    const QString dangling = home.filePath(QStringLiteral("made-by-saving.conf"));
    for (const QString& target : {victim, dangling}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(settingsFile);
        ASSERT_TRUE(QFile::link(target, settingsFile));
        PebblerStore& store = start();
        store.setAutoScrubOnCopy(!store.autoScrubOnCopy());
        EXPECT_FALSE(QFileInfo(settingsFile).isSymLink());
        EXPECT_TRUE(readFile(settingsFile).contains("Pebbler.autoScrubOnCopy=")) << readFile(settingsFile).toStdString();
    }
    EXPECT_EQ(readFile(victim), QByteArray("[General]\nsomeone=else\n"));
    EXPECT_FALSE(QFile::exists(dangling));
}
