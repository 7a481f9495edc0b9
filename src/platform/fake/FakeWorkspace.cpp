/*
 * Logs what the engine asks of the desktop and tracks which application is in front. Both activate
 * and simulateActivation can move the frontmost application, but only the latter tells the
 * observers.
 */
#include "platform/fake/FakeWorkspace.h"

void FakeWorkspace::observeActivations(std::function<void(const RunningApp&)> handler)
{
    observers.append(std::move(handler));
}

void FakeWorkspace::activate(const RunningApp& app)
{
    // Logged even when the app is terminated, in which case the frontmost application stays
    // unchanged.
    activations.append(app);
    if (!isTerminated(app))
        frontmost = app;
}

void FakeWorkspace::openFilesWithApplication(const QList<QUrl>& files, const QString& applicationPath)
{
    openedWith.append({files, applicationPath});
}

QIcon FakeWorkspace::iconForFile(const QString& path)
{
    iconRequests.append(path);
    return {};
}

void FakeWorkspace::simulateActivation(const RunningApp& app)
{
    frontmost = app;
    // A copy: an observer may register another one while it runs.
    const auto current = observers;
    for (const auto& observer : current)
        observer(app);
}

void FakeWorkspace::setTerminated(const RunningApp& app, bool terminated)
{
    if (terminated)
        terminatedPids.insert(app.pid);
    else
        terminatedPids.remove(app.pid);
}
