/*
 * Takes each text function's answer once on a single thread, then lets eight threads repeat the
 * same calls on the same string and clip and counts the rounds that differ. The inputs are const
 * and shared by reference, so a difference can only come from state inside the called code. The
 * threads write nothing here but the atomic counter, which is read after all are joined.
 */
#include "ClipItem.h"
#include "SecretShield.h"
#include "TextScrubber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The window draws titles while the engine cleans and tests texts; the shared patterns and the
// per-thread iterators must give every thread the answers it would get alone.
TEST(TextLogic, GivesTheSameAnswersFromSeveralThreadsAtOnce)
{
    const QString text = QString::fromUtf16(u"Some \u201Cwrapped\u201D prose that is long enough to be joined\n"
                                            u"with the next line, see example.com and sk-")
        + QString(24, u'x') + QString::fromUtf16(u" 👍🏽\n\n\n```\ncode  \n```");
    const ClipItem clip("ID", text, "App", "", 0, 0, 1, false, false, false, "text");
    const QString cleanedAlone = TextScrubber::cleanFull(text);
    const QString linksAlone = TextScrubber::extractURLs(text);
    const QString titleAlone = clip.previewTitle();
    const qint64 countAlone = clip.charCount();
    // Checked up front because the loop expects true: a false here would fail every round.
    ASSERT_TRUE(SecretShield::isSensitive(text, ""));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const bool same = TextScrubber::cleanFull(text) == cleanedAlone
                    && TextScrubber::extractURLs(text) == linksAlone && clip.previewTitle() == titleAlone
                    && SecretShield::isSensitive(text, "") && clip.charCount() == countAlone;
                // Counts rounds, not calls, so the total is at most 8 × 200 = 1600.
                if (!same)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

}
