#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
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

    // The image of the "doc.on.clipboard.fill" role: the icon theme's paste symbol drawn in `glyph`
    // at every size a tray draws, else Pebbler's own.
    static QIcon symbolIcon(const QColor& glyph);
    // `title` as the design keeps it ("", " Q:3", " ␣ LATCHED") drawn as a badge onto the icon,
    // `size` × `size` device pixels. The latch, the state in which the space key is held down for the
    // user, gets the sign "␣" (the tool tip carries its text); any other title is drawn trimmed.
    static QPixmap badgedPixmap(const QIcon& icon, const QString& title, int size);
    // The badged icon at every size a tray draws, at 1x and 2x.
    static QIcon badgedIcon(const QIcon& icon, const QString& title);
    static const QColor latchColour;
    // A glyph colour that reads on a tray whose pixels around the icon are `background`: light on a
    // dark panel, dark on a light one.
    static QColor glyphColourFor(const QImage& background);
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    // Looks at the panel around the icon and recolours the glyph when the panel's tone asks for it.
    void followPanel();

    QColor glyph;
    QIcon baseIcon;
    QString currentTitle;
    QSystemTrayIcon* tray = nullptr;
    QMenu* quickMenu = nullptr;
};
