#pragma once

#include <QQuickImageProvider>

class Workspace;

// The workspace's icon of a file path ("image://fileicon/<percent-encoded path>"), asked on the main
// thread like every workspace call.
class FileIconImageProvider : public QQuickImageProvider {
public:
    static constexpr auto providerId = "fileicon";
    explicit FileIconImageProvider(Workspace& workspace);
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
    static QString sourceFor(const QString& path);

private:
    Workspace& workspace;
};
