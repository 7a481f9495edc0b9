#pragma once

#include "platform/Platform.h"
#include "ui/ClipDisplayCache.h"
#include "ui/ClipListModel.h"
#include "ui/InspectorModel.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class PebblerStore;
class QQmlEngine;
class QJSEngine;

// The window's view of the engine: the presenters' values as bindable properties, the clip rows, the
// inspector, and the actions of the window's controls by clip id. Every value follows the engine's
// published state; nothing here is a second source of truth, except the launch-at-login switch,
// which the window reads from the system once and then owns.
class WindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(ClipListModel* clips READ clips CONSTANT)
    Q_PROPERTY(InspectorModel* inspector READ inspector CONSTANT)
    Q_PROPERTY(QVariantList filterPills READ filterPills NOTIFY filterPillsChanged)
    Q_PROPERTY(QString queueButtonTitle READ queueButtonTitle NOTIFY queueChanged)
    Q_PROPERTY(QString queueButtonTint READ queueButtonTint NOTIFY queueChanged)
    Q_PROPERTY(bool queueButtonEnabled READ queueButtonEnabled NOTIFY queueChanged)
    Q_PROPERTY(QString latchButtonTitle READ latchButtonTitle NOTIFY statusChanged)
    Q_PROPERTY(QString latchButtonTint READ latchButtonTint NOTIFY statusChanged)
    Q_PROPERTY(QString statusDotColor READ statusDotColor NOTIFY statusChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    // Whether the window is on screen (the content binds it to its window). While it is hidden the
    // rows, pills and inspector keep what they showed and the engine's changes to them wait, so a copy
    // made meanwhile costs no layout, however large; the showing brings them up to date before its
    // first frame.
    Q_PROPERTY(bool windowShown READ windowShown WRITE setWindowShown NOTIFY windowShownChanged)

public:
    WindowModel(PebblerStore& store, const Platform& platform, QObject* parent = nullptr);

    // QML's singleton factory: the model of the store that registerPebblerQml() gave this engine.
    static WindowModel* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    ClipListModel* clips() { return &clipRows; }
    InspectorModel* inspector() { return &inspectorState; }
    QVariantList filterPills() const { return pills; }
    QString queueButtonTitle() const;
    QString queueButtonTint() const;
    bool queueButtonEnabled() const;
    QString latchButtonTitle() const;
    QString latchButtonTint() const;
    QString statusDotColor() const;
    bool launchAtLogin() const { return loginEnabled; }
    void setLaunchAtLogin(bool enabled);
    bool windowShown() const { return shown; }
    void setWindowShown(bool windowShown);

    const ClipDisplayCache& displayCache() const { return cache; }

    // Row and inspector actions, each on the clip with this id (nothing when it is gone).
    Q_INVOKABLE void select(const QString& clipId);
    Q_INVOKABLE QVariantList rowMenu(const QString& clipId) const;
    Q_INVOKABLE void perform(const QString& action, const QString& clipId);
    Q_INVOKABLE void applyTransform(const QString& clipId, const QString& kind);
    Q_INVOKABLE void copyInspectedClip();
    Q_INVOKABLE void copyRecognisedText();
    Q_INVOKABLE void copyFilePath();
    Q_INVOKABLE void revealImage();
    Q_INVOKABLE void quit();

    // The window's text fields never ask Qt's clipboard anything: Qt would ask the clipboard's owner on
    // this thread and wait up to five seconds for a hung one. `ignoreClipboard` stops a field from
    // following the clipboard's changes (it would ask whether it could paste); the field's paste keys
    // call `withClipboardText`, which calls `then` with the clipboard's text once the clipboard reader
    // has read the copy there now: at once, or when a copy made a moment ago has come in (bounded).
    // The main thread goes on meanwhile.
    Q_INVOKABLE void ignoreClipboard(QObject* textField) const;
    Q_INVOKABLE void withClipboardText(const QJSValue& then);

signals:
    void filterPillsChanged();
    void queueChanged();
    void statusChanged();
    void launchAtLoginChanged();
    void windowShownChanged();
    // The selection moved to this row (by key or by the engine, not by a click): the list brings it
    // to the middle.
    void scrollToRow(int row);
    // The list holds the rows of another search or filter: it shows them from the first, whole.
    void listRestarted();

private:
    // What a hidden window has left to bring up to date.
    enum Behind { ClipsBehind = 1, PillsBehind = 2, QueueBehind = 4, RestartBehind = 8, SelectionBehind = 16, ScrollBehind = 32 };
    // Notes `work` for the showing when the window is hidden; false when it is to be done now.
    bool laterWhileHidden(int work);
    void catchUp();
    void syncClips();
    void syncSelection(bool scroll);
    void syncQueue();
    void syncPills();

    QPointer<PebblerStore> store;
    Platform platform;
    ClipDisplayCache cache;
    ClipListModel clipRows;
    InspectorModel inspectorState;
    QVariantList pills;
    QString selectedClipId;
    bool selectingByPointer = false;
    bool loginEnabled = false;
    bool shown = true;
    int behind = 0;
};
