#include "PebblerStore.h"

#include "MainThreadTask.h"
#include "PebblerHUD.h"

#include "model/TextRules.h"
#include "model/Utf8.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

namespace {

const QString kSonarill = QStringLiteral("/Applications/Sonarill.app");

// The last line of the script's output; "Toggled" when it is not UTF-8.
QString lastOutputLine(const QByteArray& output)
{
    const std::optional<QString> text = Utf8::decodeStrict(output);
    if (!text)
        return QStringLiteral("Toggled");
    const QStringList lines =
        TextRules::trimmed(*text).split(QRegularExpression(QStringLiteral("\\r\\n|[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]")));
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

void PebblerStore::postSpaceKeyEvent(bool keyDown, bool isRepeat)
{
    platform_.keyEvents.postSpace(keyDown, isRepeat);
}

void PebblerStore::toggleSpaceLatch()
{
    if (spaceLatchActive_) {
        forceReleaseSpaceLatch(false);
        return;
    }
    setSpaceLatchActive(true);
    postSpaceKeyEvent(true, false);
    delete spaceLatchTimer;
    spaceLatchTimer = new QTimer(this);
    spaceLatchTimer->setObjectName(QStringLiteral("spaceLatchRepeat"));
    spaceLatchTimer->setTimerType(Qt::PreciseTimer);
    spaceLatchTimer->setInterval(30);
    // Each firing posts from its own main-loop task, so repeats stay in order with everything else. A
    // task still queued when the latch is released must not post: a key-down after the key-up would
    // leave the space bar held down in the target application.
    QPointer<QTimer> timer(spaceLatchTimer);
    connect(spaceLatchTimer, &QTimer::timeout, this, [this, timer] {
        QMetaObject::invokeMethod(
            this,
            [this, timer] {
                if (timer)
                    postSpaceKeyEvent(true, true);
            },
            Qt::QueuedConnection);
    });
    spaceLatchTimer->start();
    if (onStatusChanged)
        onStatusChanged();
    setStatusBanner(QStringLiteral("␣ Space LATCHED (33Hz) · Press F3 or Cmd+Shift+F3 to release"));
    PebblerHUD::shared().show(QStringLiteral("␣ Space LATCHED (Tap F3 to Release)"), QStringLiteral("space"),
                          ToastTint::Orange, 1.4);
}

void PebblerStore::forceReleaseSpaceLatch(bool isPanic)
{
    delete spaceLatchTimer;
    spaceLatchTimer = nullptr;
    setSpaceLatchActive(false);
    postSpaceKeyEvent(false, false);
    if (onStatusChanged)
        onStatusChanged();
    setStatusBanner(QStringLiteral("␣ Space released"));
    PebblerHUD::shared().show(isPanic ? QStringLiteral("␣ Space Force-Released") : QStringLiteral("␣ Space Released"),
                          QStringLiteral("space"), ToastTint::Green, 1.0);
}

void PebblerStore::toggleOBSRecording()
{
    const QString script = homeFolder_ + QStringLiteral("/bin/obs-rec");
    const QFileInfo info(script);
    if (!info.isFile() || !info.isExecutable()) {
        PebblerHUD::shared().show(QStringLiteral("obs-rec not found at ~/bin/obs-rec"), QStringLiteral("video.slash.fill"),
                              ToastTint::Red, 1.15);
        return;
    }
    PebblerHUD::shared().show(QStringLiteral("🎥 Toggling OBS Recording..."), QStringLiteral("record.circle.fill"),
                          ToastTint::Red, 1.15);

    if (!scriptPool_) {
        // Not Qt's global pool: the application object waits for that one without a bound when it goes.
        scriptPool_ = new QThreadPool(this);
        scriptPool_->setObjectName(QStringLiteral("scriptPool"));
    }
    scriptPool_->start([script, stopping = scriptsStopping_] {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
        process.start(script, {QStringLiteral("toggle")});
        if (!process.waitForStarted(-1))
            return;
        // QProcess drains the pipe while it waits, so a script with much output cannot stall on it.
        while (!process.waitForFinished(50) && process.state() != QProcess::NotRunning) {
            if (stopping->load()) {
                process.kill();
                process.waitForFinished();
                return;
            }
        }
        const QString line = lastOutputLine(process.readAll());
        applyOnMainThread([line](PebblerStore& store) {
            PebblerHUD::shared().show(QStringLiteral("🎥 OBS: ") + line, QStringLiteral("video.fill"), ToastTint::Red, 1.6);
            store.setStatusBanner(QStringLiteral("🎥 OBS: ") + line);
        });
    });
}

// A script still running when the application quits gets a moment to finish its toggle; one that
// hangs is ended, so the quit never waits on it.
void PebblerStore::stopScriptsBeforeQuit()
{
    if (scriptPool_ && !scriptPool_->waitForDone(quitScriptWaitMs)) {
        scriptsStopping_->store(true);
        scriptPool_->waitForDone();
    }
}

void PebblerStore::requestAccessibilityPermission()
{
    const bool trusted = platform_.permissions.isAccessibilityTrustedWithPrompt();
    setHasAccessibilityPermission(trusted);
    if (trusted) {
        setStatusBanner(QStringLiteral("✓ Accessibility Permission Active · Auto-Paste (⌘V) & F3 Space Latch ready"));
        return;
    }
    // X11 has no settings page that lists trusted programs, so there is no address to open.
    setStatusBanner(QStringLiteral(
        "Opened System Settings -> Accessibility · Toggle ON 'Pebbler' for auto-paste (⌘V) & F3 Space Latch"));
}

void PebblerStore::openFileItem(const ClipItem& item, bool inSonarill)
{
    if (!item.filePath)
        return;
    const QUrl file = QUrl::fromLocalFile(*item.filePath);
    if (inSonarill && QFileInfo::exists(kSonarill))
        platform_.workspace.openFilesWithApplication({file}, kSonarill);
    else
        platform_.workspace.openURL(file);
}

void PebblerStore::revealFileItemInFinder(const ClipItem& item)
{
    if (item.filePath)
        platform_.workspace.revealInFileViewer(*item.filePath);
}
