#pragma once

#include "platform/Platform.h"

// An in-memory clipboard. Tests put "another application's" copy on it with `copy`, which raises the
// change count like a foreign write; the engine's own writes are recorded in `writes`.
class FakePasteboard final : public Pasteboard {
public:
    struct Content {
        std::optional<QString> text = {};
        QList<QUrl> urls = {}; // in clipboard order; only file URLs count as files
        std::optional<QByteArray> png = {};
        std::optional<QByteArray> tiff = {};
        bool passwordManagerCopy = false;
        friend bool operator==(const Content&, const Content&) = default;
    };

    qint64 changeCount() const override { return count; }
    std::optional<QUrl> firstFileURL() override;
    std::optional<QString> string() override { return current.text; }
    std::optional<QByteArray> imageData() override;
    bool isPasswordManagerCopy() override { return current.passwordManagerCopy; }
    void writeString(const QString& text, bool secret = false) override;
    void writeTIFF(const QByteArray& tiff) override;
    void writeFileURL(const QUrl& fileUrl) override;

    // Another client's copy: replaces the content and raises the count by one.
    void copy(const Content& content);
    void copyString(const QString& text);
    // Replaces the content without touching the count (a read that races a write, a stale owner).
    void setContent(const Content& content) { current = content; }
    void setChangeCount(qint64 value) { count = value; }
    const Content& content() const { return current; }
    // Every own write in order, each as the content it left behind.
    const QList<Content>& writes() const { return ownWrites; }

private:
    void write(const Content& content);

    Content current;
    qint64 count = 1;
    QList<Content> ownWrites;
};
