#include "ui/TextChunkModel.h"

#include <algorithm>

QList<qsizetype> TextChunkModel::chunkStarts(const QString& text)
{
    QList<qsizetype> result{0};
    qsizetype start = 0;
    while (text.size() - start > chunkSize) {
        qsizetype cut = start + chunkSize;
        // Only the tail of the piece is searched: a text without line feeds must stay linear.
        const qsizetype window = std::min(lineSearch, cut - start - 1);
        const qsizetype found = QStringView(text).mid(cut - window, window).lastIndexOf(QLatin1Char('\n'));
        if (found >= 0)
            cut = cut - window + found + 1;
        else if (text.at(cut - 1).isHighSurrogate())
            --cut;
        result.append(cut);
        start = cut;
    }
    return result;
}

int TextChunkModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(starts.size());
}

QVariant TextChunkModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= starts.size() || role != Qt::DisplayRole)
        return {};
    const qsizetype begin = starts.at(index.row());
    const qsizetype end = index.row() + 1 < starts.size() ? starts.at(index.row() + 1) : fullText.size();
    qsizetype length = end - begin;
    // The piece's own block ends the line; a kept line feed would add an empty line under it.
    if (index.row() + 1 < starts.size() && length > 0 && fullText.at(end - 1) == QLatin1Char('\n'))
        --length;
    return fullText.mid(begin, length);
}

QHash<int, QByteArray> TextChunkModel::roleNames() const
{
    return {{Qt::DisplayRole, "chunk"}};
}

void TextChunkModel::setText(const QString& text)
{
    if (text.constData() == fullText.constData() && text.size() == fullText.size())
        return;
    beginResetModel();
    fullText = text;
    starts = chunkStarts(fullText);
    endResetModel();
}
