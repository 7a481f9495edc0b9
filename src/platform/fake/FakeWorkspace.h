#pragma once

#include "platform/Platform.h"

#include <QSet>

// A workspace whose frontmost application and running set the test decides; it records every request.
class FakeWorkspace final : public Workspace {
public:
    struct OpenWith {
        QList<QUrl> files;
        QString applicationPath;
    };

    std::optional<RunningApp> frontmostApplication() override { return frontmost; }
    void observeActivations(std::function<void(const RunningApp&)> handler) override;
    bool isTerminated(const RunningApp& app) override { return terminatedPids.contains(app.pid); }
    // Brings a running app to the front, as the real workspace would; a terminated one stays away.
    void activate(const RunningApp& app) override;
    void openURL(const QUrl& url) override { openedURLs.append(url); }
    void openFilesWithApplication(const QList<QUrl>& files, const QString& applicationPath) override;
    void revealInFileViewer(const QString& path) override { revealedPaths.append(path); }
    QIcon iconForFile(const QString& path) override;

    // The user switching to `app`: it becomes frontmost and every observer hears of it.
    void simulateActivation(const RunningApp& app);
    void setFrontmostApplication(const std::optional<RunningApp>& app) { frontmost = app; }
    void setTerminated(const RunningApp& app, bool terminated = true);

    QList<RunningApp> activations;
    QList<QUrl> openedURLs;
    QList<OpenWith> openedWith;
    QStringList revealedPaths;
    QStringList iconRequests;

private:
    std::optional<RunningApp> frontmost;
    QSet<qint64> terminatedPids;
    QList<std::function<void(const RunningApp&)>> observers;
};
