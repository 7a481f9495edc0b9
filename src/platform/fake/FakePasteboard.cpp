/*
 * Holds one current content in memory, which the getters read. Both write and copy replace it
 * whole and raise the count, but only write also logs it in ownWrites, so the program's own writes
 * can be told from copies that play another client.
 */
#include "platform/fake/FakePasteboard.h"

std::optional<QUrl> FakePasteboard::firstFileURL()
{
    for (const QUrl& url : current.urls) {
        if (url.isLocalFile())
            return url;
    }
    return std::nullopt;
}

std::optional<QByteArray> FakePasteboard::imageData()
{
    // PNG wins when both are present; with neither, the empty tiff means no image.
    if (current.png)
        return current.png;
    return current.tiff;
}

void FakePasteboard::write(const Content& content)
{
    current = content;
    ++count;
    ownWrites.append(content);
}

void FakePasteboard::writeString(const QString& text, bool secret)
{
    Content content;
    content.text = text;
    content.passwordManagerCopy = secret;
    write(content);
}

void FakePasteboard::writeTIFF(const QByteArray& tiff)
{
    Content content;
    content.tiff = tiff;
    write(content);
}

void FakePasteboard::writeFileURL(const QUrl& fileUrl)
{
    Content content;
    content.urls = {fileUrl};
    write(content);
}

void FakePasteboard::copy(const Content& content)
{
    current = content;
    ++count;
}

void FakePasteboard::copyString(const QString& text)
{
    Content content;
    content.text = text;
    copy(content);
}
