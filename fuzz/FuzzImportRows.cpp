// The Maccy import turns the sqlite3 tool's output into clips that go straight into the history and
// its file. Whatever a damaged database or an odd tool prints, the import must not crash, and every
// clip it makes must follow the import rules and be writable to the history file and back.
#include "FuzzCheck.h"
#include "MaccyRows.h"
#include "model/TextRules.h"

#include <QSet>
#include <QStringList>

#include <cmath>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const double now = 1.8e9;
    QSet<QString> seen;
    QSet<QString> texts;
    std::vector<ClipItem> clips;
    for (const QString& row : MaccyRows::split(output)) {
        const std::optional<ClipItem> clip = MaccyRows::toClip(row, now, seen);
        if (!clip)
            continue;
        const QStringList fields = row.split(QLatin1Char('\t'));
        FUZZ_CHECK(fields.size() >= 5);
        FUZZ_CHECK(clip->text == TextRules::trimmed(MaccyRows::decodeHexUTF8(fields[0]).value_or(QString())));
        FUZZ_CHECK(!clip->text.isEmpty());
        const QString key = TextRules::canonicalForm(clip->text);
        FUZZ_CHECK(!texts.contains(key));
        texts.insert(key);
        FUZZ_CHECK(clip->sourceBundleId == fields[1]);
        FUZZ_CHECK(clip->copyCount >= 1);
        FUZZ_CHECK(std::isfinite(clip->lastCopiedAt) && clip->createdAt == clip->lastCopiedAt);
        FUZZ_CHECK(clip->lastCopiedAt == now || clip->lastCopiedAt >= 978307200.0);
        FUZZ_CHECK(clip->isPinned == !fields[4].isEmpty());
        FUZZ_CHECK(!clip->wasCleaned && clip->id.isEmpty());
        clips.push_back(*clip);
        clips.back().id = QString::number(clips.size());
    }

    // The import writes the history file at once: every clip must survive the writer and the reader.
    const auto written = ClipJson::encodeArray(clips);
    FUZZ_CHECK(written.has_value());
    const auto reread = ClipJson::decodeArray(*written);
    FUZZ_CHECK(reread.has_value() && *reread == clips);
    return 0;
}
