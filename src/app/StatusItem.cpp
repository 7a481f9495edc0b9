#include "StatusItem.h"

#include "QuickMenuStyle.h"
#include "platform/SymbolIcons.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
constexpr int kPixmapSize = 64;
}

const QString StatusItem::toolTipText = QStringLiteral(
    "Pebbler · Maccy Popup (⇧⌘V or ⇧⌘C), Clean Paste (⌃⌘V), Queue (⌃⌥V) & Space Latch (F3)");

const QColor StatusItem::latchColour = QColor(255, 159, 10);

QIcon StatusItem::symbolIcon(const QColor& glyph)
{
    const QIcon symbol = QIcon::fromTheme(SymbolIcons::iconName(QStringLiteral("doc.on.clipboard.fill")));
    if (symbol.isNull())
        return QIcon(QStringLiteral(":/pebbler/com.orvane.pebbler.svg"));
    QPixmap pixmap = symbol.pixmap(kPixmapSize, kPixmapSize);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), glyph);
    painter.end();
    return QIcon(pixmap);
}

QColor StatusItem::glyphColourFor(const QImage& background)
{
    double sum = 0;
    int counted = 0;
    for (int y = 0; y < background.height(); ++y) {
        for (int x = 0; x < background.width(); ++x) {
            const QColor c = background.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            sum += 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
            ++counted;
        }
    }
    const bool dark = counted == 0 || sum / counted < 0.5;
    return dark ? QColor(240, 240, 240) : QColor(30, 30, 30);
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
    if (text.startsWith(QChar(0x2423))) {
        // The latch: an orange disc over the lower right with the open-box sign of a space drawn in
        // strokes, so it stays sharp however small the tray draws it.
        const qreal d = size * 0.7;
        const QRectF disc(size - d, size - d, d, d);
        painter.setPen(Qt::NoPen);
        painter.setBrush(latchColour);
        painter.drawEllipse(disc);
        QPen pen(Qt::black, std::max(1.5, size / 12.0), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF box = disc.adjusted(d * 0.24, d * 0.36, -d * 0.24, -d * 0.32);
        painter.drawPolyline(QPolygonF{box.topLeft(), box.bottomLeft(), box.bottomRight(), box.topRight()});
        return pixmap;
    }
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(std::max(8, size / 2));
    // Shrink the text until the pill fits the icon's width, never below 8 px.
    const qreal pad = size / 16.0;
    while (font.pixelSize() > 8 && QFontMetricsF(font).horizontalAdvance(text) > size - 2 * pad)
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
    : QObject(parent), glyph(glyphColourFor(QImage())), baseIcon(symbolIcon(glyph)), tray(new QSystemTrayIcon(this)),
      quickMenu(new QMenu())
{
    // Tray hosts that speak StatusNotifierItem fetch the menu over D-Bus and never report a right
    // click, so the menu is attached for good and refilled whenever it is about to open.
    tray->setContextMenu(quickMenu);
    auto* menuStyle = new QuickMenuStyle;
    menuStyle->setParent(quickMenu);
    quickMenu->setStyle(menuStyle);
    // Every left click is one: Qt reports a second click that follows soon after the first as a
    // double click, and a user who opens the popup and closes it at once clicks twice.
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit leftClicked();
    });
    redraw();
    tray->setVisible(true);
    // The tray embeds the icon a moment after it is shown; only then is there a panel to look at.
    for (int delay : {300, 1500})
        QTimer::singleShot(delay, this, &StatusItem::followPanel);
}

void StatusItem::followPanel()
{
    const QRect where = tray->geometry();
    QScreen* screen = QGuiApplication::screenAt(where.center());
    if (where.isEmpty() || !screen)
        return;
    // The icon's own pixels sit in the middle; the panel shows in a ring along its edges.
    const QImage shot = screen->grabWindow(0, where.x() - screen->geometry().x(), where.y() - screen->geometry().y(),
                                           where.width(), where.height())
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    if (shot.isNull())
        return;
    QImage ring(shot.size(), QImage::Format_ARGB32);
    ring.fill(Qt::transparent);
    const int edge = std::max(1, shot.width() / 10);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (x < edge || y < edge || x >= shot.width() - edge || y >= shot.height() - edge)
                ring.setPixel(x, y, shot.pixel(x, y) | 0xFF000000u);
    const QColor chosen = glyphColourFor(ring);
    if (chosen == glyph)
        return;
    glyph = chosen;
    baseIcon = symbolIcon(glyph);
    redraw();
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
