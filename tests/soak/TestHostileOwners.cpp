// Clipboard owners that vanish mid-transfer, offer a type and never deliver it, or offer a 100 MB text
// or a 50-megapixel image, against the X11 platform and a real store under a private X server. Each
// must leave the program running with its history intact and the next normal copy captured; the huge
// copies end as the capture rules say (stored like any other), without holding up the main thread.
// The longest main-thread stall is printed for each owner; bench/ reports it next to its goal.
#include "ChildProcess.h"
#include "EventLoop.h"
#include "OwnerTrial.h"
#include "XvfbServer.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11SelectionReader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <ostream>

// Test names and failure messages show the owner's mode.
void PrintTo(const HostileMode& mode, std::ostream* os)
{
    *os << mode.name;
}

void PrintTo(const ProgramOwnerCase& ownerCase, std::ostream* os)
{
    *os << ownerCase.name;
}

namespace {

X11Platform* platform = nullptr;

class HostileOwner : public testing::TestWithParam<HostileMode> { };

QStringList texts(const std::vector<ClipItem>& clips)
{
    QStringList list;
    for (const ClipItem& clip : clips)
        list.append(clip.text.size() > 80 ? clip.text.left(40) + QStringLiteral("…(%1)").arg(clip.text.size()) : clip.text);
    return list;
}

} // namespace

TEST_P(HostileOwner, LeavesTheHistoryIntactAndTheNextCopyIsCaptured)
{
    const HostileMode& mode = GetParam();
    OwnerTrial trial(*platform);
    const OwnerTrialResult result = trial.run(mode);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    std::printf("[ owner    ] %-10s longest main-thread stall %.0f ms\n", mode.name, result.longestStallMs);
    // A huge copy is decoded, tested and stored off the main thread, so hot keys and the window keep
    // answering meanwhile. The bound only tells a capture on the main thread (seconds) from a busy
    // machine.
    if (mode.expected != HostileMode::Outcome::Nothing) {
        EXPECT_LT(result.longestStallMs, 1000);
    }

    // The file holds exactly what the store holds.
    ASSERT_TRUE(result.file) << "history.json does not parse";
    ASSERT_EQ(texts(*result.file), texts(result.memory));

    // A 100 MB text is stored like any other copy when the platform reads it within its bound (five
    // seconds for one copy); on a machine too busy for that it counts as no copy. Never in part.
    const bool stored = mode.expected == HostileMode::Outcome::HugeImage
                        || (mode.expected == HostileMode::Outcome::HugeText && result.delivered);
    if (mode.expected == HostileMode::Outcome::HugeImage) {
        EXPECT_TRUE(result.delivered);
    }
    if (mode.expected == HostileMode::Outcome::HugeText && !result.delivered)
        std::printf("[ owner    ] %-10s not read within the bound on this machine\n", mode.name);

    const std::vector<ClipItem>& clips = *result.file;
    ASSERT_EQ(clips.size(), stored ? 3u : 2u) << texts(clips).join(" | ").toStdString();
    EXPECT_EQ(clips.front().text, OwnerTrial::afterText(mode));
    EXPECT_EQ(clips.back().text, OwnerTrial::beforeText(mode));
    for (const ClipItem& clip : clips) {
        if (clip.text.startsWith(QLatin1String("hostile owner line"))) {
            EXPECT_EQ(clip.text.size(), kHugeTextBytes);
        }
    }
    if (!stored)
        return;

    const ClipItem& copy = clips[1];
    if (mode.expected == HostileMode::Outcome::HugeText) {
        EXPECT_EQ(copy.category, "text");
        EXPECT_EQ(copy.text.size(), kHugeTextBytes);
        EXPECT_TRUE(copy.text.startsWith(QLatin1String("hostile owner line 0 lorem ipsum dolor sit amet\n")));
    } else {
        EXPECT_EQ(copy.category, "image");
        ASSERT_TRUE(copy.imageDimensions);
        EXPECT_TRUE(copy.imageDimensions->startsWith(QStringLiteral("%1×%2 px · ").arg(mode.imageSize.width()).arg(mode.imageSize.height())))
            << copy.imageDimensions->toStdString();
        EXPECT_TRUE(copy.imagePath);
        EXPECT_EQ(result.storedImageSize, mode.imageSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileOwner, testing::ValuesIn(hostileModes()),
                         [](const testing::TestParamInfo<HostileMode>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// An owner that sends without end is stopped at the byte limit for one copy, not left to fill memory
// until the time limit; the next copy is read as usual.
TEST(HostileOwnerBytes, AnEndlessTransferStopsAtTheByteLimit)
{
    QTemporaryDir dir;
    Pasteboard& board = platform->platform().pasteboard;
    const qint64 count = board.changeCount();
    ChildGroup::Options options;
    options.stdoutPath = dir.filePath("owner.out");
    ChildGroup owner({QStringLiteral(PEBBLER_HOSTILE_OWNER), "endless"}, options);
    // The read ends (and counts as a copy of nothing) at one of the bounds.
    ASSERT_TRUE(spinUntil([&] { return board.changeCount() != count; }, 60000));
    spin(1000);
    EXPECT_FALSE(board.string());
    QFile out(options.stdoutPath);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = out.readAll().trimmed().split('\n');
    const qint64 sent = lines.last().mid(5).toLongLong();
    std::printf("[ owner    ] endless    %lld MB sent before the reader stopped\n", sent >> 20);
    // The owner sends a chunk ahead of the reader's request for the next one.
    EXPECT_LE(sent, X11SelectionReader::copyReadByteLimit + (2 << 20));
}

// The real program with its window made and hidden, as after every start: an owner that never
// answers, one of 100,000 made-up targets and a file list of one 10 MB line hold up neither its main
// thread (which answers the single-instance socket) nor the next copy. Its window's search field used
// to ask the owner for its targets on the main thread at every change, and the hidden inspector laid
// out the 10 MB path.
class HostileOwnerAgainstTheProgram : public testing::TestWithParam<ProgramOwnerCase> { };

TEST_P(HostileOwnerAgainstTheProgram, HoldsUpNeitherTheMainThreadNorTheNextCopy)
{
    const ProgramOwnerCase& ownerCase = GetParam();
    const ProgramTrialResult result = runAgainstProgram(ownerCase);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    std::printf("[ program  ] %-10s socket answered within %.0f ms, next copy stored in %.0f ms\n", ownerCase.name,
                result.longestSocketAnswerMs, result.nextCopyStoredMs);
    EXPECT_LE(result.longestSocketAnswerMs, 250);
    EXPECT_LE(result.nextCopyStoredMs, 1500);
    // The owner's own copy is read within the reader's limit, however many targets it names.
    if (!ownerCase.ownerClip.isEmpty()) {
        EXPECT_TRUE(result.ownerClipStored);
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, HostileOwnerAgainstTheProgram, testing::ValuesIn(programOwnerCases()),
                         [](const testing::TestParamInfo<ProgramOwnerCase>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const auto x = XvfbServer::startForQt();
    if (!x)
        return 1;
    QGuiApplication app(argc, argv);
    X11Platform x11;
    if (!x11.isValid()) {
        std::fprintf(stderr, "no X11 platform\n");
        return 1;
    }
    platform = &x11;
    return RUN_ALL_TESTS();
}
