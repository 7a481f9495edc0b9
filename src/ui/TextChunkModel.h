#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

// A text cut into pieces of a few KiB for a virtualised list: only the pieces on screen are laid out,
// so a 10 MB clip costs no more to show than a short one. Pieces end after a line feed where one is
// near the cut, and never split a surrogate pair.
class TextChunkModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr qsizetype chunkSize = 4096;
    static constexpr qsizetype lineSearch = 512;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Keeps the pieces when the text is the same buffer as before.
    void setText(const QString& text);
    const QString& text() const { return fullText; }
    // Start offsets of the pieces (the first is 0), for tests.
    static QList<qsizetype> chunkStarts(const QString& text);

private:
    QString fullText;
    QList<qsizetype> starts{0};
};
