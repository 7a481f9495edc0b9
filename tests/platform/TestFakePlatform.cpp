/*
 * Pins down the behaviour of the platform fakes. Each test builds its own fake, drives it as a
 * user or another application would, and checks what the service side then reports. For the
 * pasteboard that is the content and a change count, compared with a starting value rather than a
 * fixed number.
 */
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

TEST(FakePasteboard, ReadsFollowTheClipboardRules)
{
    FakePasteboard board;
    const qint64 start = board.changeCount();

    // Only file URLs count, and PNG wins over TIFF.
    board.copy({.text = "t", .urls = {QUrl("https://example.com"), QUrl::fromLocalFile("/tmp/a b")},
                .png = QByteArray("png"), .tiff = QByteArray("tiff")});
    EXPECT_EQ(board.changeCount(), start + 1);
    EXPECT_EQ(board.firstFileURL(), QUrl::fromLocalFile("/tmp/a b"));
    EXPECT_EQ(board.imageData(), QByteArray("png"));

    // Replaces the whole content but leaves the count at start + 1, unlike copy. The earlier text
    // and URLs are gone.
    board.setContent({.tiff = QByteArray("tiff")});
    EXPECT_EQ(board.changeCount(), start + 1);
    EXPECT_EQ(board.imageData(), QByteArray("tiff"));
    EXPECT_EQ(board.firstFileURL(), std::nullopt);
    EXPECT_EQ(board.string(), std::nullopt);
}

TEST(FakePasteboard, EachOwnWriteLeavesOneKindAndRaisesTheCountOnce)
{
    FakePasteboard board;
    board.copy({.text = "old", .png = QByteArray("png")});
    const qint64 before = board.changeCount();

    board.writeFileURL(QUrl::fromLocalFile("/tmp/x"));
    EXPECT_EQ(board.changeCount(), before + 1);
    EXPECT_EQ(board.string(), std::nullopt);
    EXPECT_EQ(board.imageData(), std::nullopt);

    // Two more writes after the file URL make before + 3. The initial copy is not among the
    // writes, so the list holds three and the TIFF is at index 1.
    board.writeTIFF("tiff");
    board.writeString("new");
    EXPECT_EQ(board.changeCount(), before + 3);
    EXPECT_EQ(board.content(), FakePasteboard::Content{.text = "new"});
    ASSERT_EQ(board.writes().size(), 3);
    EXPECT_EQ(board.writes()[1], FakePasteboard::Content{.tiff = QByteArray("tiff")});
}

TEST(FakeHotKeys, OnlySuccessfulRegistrationsCanBePressed)
{
    FakeHotKeys keys;
    QList<int> delivered;
    keys.setPressedHandler([&](int id) { delivered.append(id); });
    // A refusal goes by key code and modifiers, not by id: id 8 asks for 9 with 768 and gets 10.
    // It then cannot be pressed, just like id 5, which was never registered.
    keys.refuse(9, 768, 10);
    EXPECT_EQ(keys.registerHotKey(1, 8, 768), 0);
    EXPECT_EQ(keys.registerHotKey(8, 9, 768), 10);
    EXPECT_TRUE(keys.press(1));
    EXPECT_FALSE(keys.press(8));
    EXPECT_FALSE(keys.press(5));
    EXPECT_EQ(delivered, QList<int>{1});
}

TEST(FakeWorkspace, ActivationReachesObserversAndSkipsTerminatedApps)
{
    FakePlatform fake;
    Platform platform = fake.platform();
    QList<RunningApp> seen;
    platform.workspace.observeActivations([&](const RunningApp& app) { seen.append(app); });

    const RunningApp editor{"Editor", "editor", 42, 7};
    const RunningApp gone{"Gone", "gone", 43, 8};
    fake.workspace.simulateActivation(editor);
    EXPECT_EQ(seen, QList<RunningApp>{editor});

    // The request to activate a terminated application is still recorded, but the editor stays
    // frontmost.
    fake.workspace.setTerminated(gone);
    platform.workspace.activate(gone);
    EXPECT_EQ(platform.workspace.frontmostApplication(), editor);
    EXPECT_EQ(fake.workspace.activations, QList<RunningApp>{gone});
}
