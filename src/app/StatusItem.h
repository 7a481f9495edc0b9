#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The tray item. A tray has no room for a title next to the image, so the title is kept here and
// drawn onto the image as a badge; the tool tip names it too.
class StatusItem : public QObject {
    Q_OBJECT
public:
    static const QString toolTipText;

    // The image of the "doc.on.clipboard.fill" role: the icon theme's paste symbol, else Pebbler's own.
    static QIcon symbolIcon();
    // `title` as the design keeps it ("", " Q:3", " ␣ LATCHED"); the badge shows it trimmed.
    static QPixmap badgedPixmap(const QIcon& icon, const QString& title, int size);
    static QString toolTip(const QString& title);

    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    QString title() const { return currentTitle; }
    void setTitle(const QString& title);
    // The context menu is set once; its owner refills it on every aboutToShow.
    QMenu* menu() const { return quickMenu; }
    QSystemTrayIcon* trayIcon() const { return tray; }

signals:
    void leftClicked();

private:
    void redraw();

    QIcon baseIcon;
    QString currentTitle;
    QSystemTrayIcon* tray = nullptr;
    QMenu* quickMenu = nullptr;
};
