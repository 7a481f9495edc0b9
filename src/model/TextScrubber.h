#pragma once

#include <QString>
#include <QStringList>

// Stateless text cleaners and extractors. Patterns are ICU patterns, compiled once per process.
class TextScrubber {
public:
    static constexpr int minWrappedLength = 48;

    // The pattern texts of the lines that start a block and are never joined to the line before.
    static const QStringList& blockPatterns();
    static bool isBlockStart(const QString& line);
    static bool shouldJoin(const QString& previous, const QString& next);
    static QString unwrapHardLineBreaks(const QString& text);

    static QString stripInvisibleWatermarks(const QString& text);
    static QString asciifyTypography(const QString& text);
    static QString cleanFull(const QString& text);
    static QString stripMarkdown(const QString& text);
    static QString extractCodeBlocks(const QString& text);
    static QString extractURLs(const QString& text);
};
