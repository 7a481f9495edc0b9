#include "StatusItem.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>

namespace {
constexpr int kPixmapSize = 64;
}

const QString StatusItem::toolTipText = QStringLiteral(
    "Pebbler · Maccy Popup (⇧⌘V or ⇧⌘C), Clean Paste (⌃⌘V), Queue (⌃⌥V) & Space Latch (F3)");

QIcon StatusItem::symbolIcon()
{
    const QIcon own(QStringLiteral(":/pebbler/com.orvane.pebbler.svg"));
    const QIcon symbol = QIcon::fromTheme(QStringLiteral("edit-paste-symbolic"));
    if (symbol.isNull())
        return own;
    // A template image: the symbol is drawn in the text colour of the desktop rather than its own.
    QPixmap pixmap = symbol.pixmap(kPixmapSize, kPixmapSize);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), QGuiApplication::palette().color(QPalette::WindowText));
    painter.end();
    return QIcon(pixmap);
}

QPixmap StatusItem::badgedPixmap(const QIcon& icon, const QString& title, int size)
{
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.size() != QSize(size, size))
        pixmap = pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QString text = title.trimmed();
    if (text.isEmpty())
        return pixmap;

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(std::max(6, size * 2 / 5));
    // Shrink the text until the pill fits the icon's width, so "␣ LATCHED" stays whole.
    const qreal pad = size / 16.0;
    while (font.pixelSize() > 6 && QFontMetricsF(font).horizontalAdvance(text) > size - 2 * pad)
        font.setPixelSize(font.pixelSize() - 1);
    const QFontMetricsF metrics(font);
    const qreal width = std::min<qreal>(size, metrics.horizontalAdvance(text) + 2 * pad);
    const qreal height = metrics.height() + pad / 2;
    const QRectF pill(size - width, size - height, width, height);
    QPainterPath path;
    path.addRoundedRect(pill, height / 2, height / 2);
    painter.fillPath(path, QColor(220, 53, 69));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pill, Qt::AlignCenter, text);
    return pixmap;
}

QString StatusItem::toolTip(const QString& title)
{
    const QString text = title.trimmed();
    return text.isEmpty() ? toolTipText : toolTipText + QLatin1Char('\n') + text;
}

StatusItem::StatusItem(QObject* parent)
    : QObject(parent), baseIcon(symbolIcon()), tray(new QSystemTrayIcon(this)), quickMenu(new QMenu())
{
    // Tray hosts that speak StatusNotifierItem fetch the menu over D-Bus and never report a right
    // click, so the menu is attached for good and refilled whenever it is about to open.
    tray->setContextMenu(quickMenu);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit leftClicked();
    });
    redraw();
    tray->setVisible(true);
}

StatusItem::~StatusItem()
{
    delete quickMenu;
}

void StatusItem::setTitle(const QString& title)
{
    currentTitle = title;
    redraw();
}

void StatusItem::redraw()
{
    tray->setIcon(QIcon(badgedPixmap(baseIcon, currentTitle, kPixmapSize)));
    tray->setToolTip(toolTip(currentTitle));
}
