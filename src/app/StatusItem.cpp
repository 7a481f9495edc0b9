#include "StatusItem.h"

#include "QuickMenuStyle.h"
#include "platform/SymbolIcons.h"

#include <QAction>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// The sizes trays draw their icons at, in device pixels at 1x and 2x. A tray that asks for a size
// in between gets the next larger one scaled down.
constexpr int kTraySizes[] = {16, 22, 24, 28, 32, 44, 48, 56, 64, 96, 128};

const QColor kQueueColour(220, 53, 69);

// The pixmap of `icon` that fills `size` × `size` device pixels, whatever the screen's scale.
QPixmap devicePixmap(const QIcon& icon, int size)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), 1.0);
    pixmap.setDevicePixelRatio(1.0);
    if (pixmap.size() == QSize(size, size))
        return pixmap;
    QPixmap canvas(size, size);
    canvas.fill(Qt::transparent);
    const QPixmap fitted = pixmap.isNull() ? pixmap : pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawPixmap((size - fitted.width()) / 2, (size - fitted.height()) / 2, fitted);
    return canvas;
}

} // namespace

const QString StatusItem::toolTipText = QStringLiteral(
    "Pebbler · Maccy Popup (⇧⌘V or ⇧⌘C), Clean Paste (⌃⌘V), Queue (⌃⌥V) & Space Latch (F3)");

const QColor StatusItem::latchColour = QColor(255, 159, 10);

QIcon StatusItem::symbolIcon(const QColor& glyph)
{
    const QIcon symbol = QIcon::fromTheme(SymbolIcons::iconName(QStringLiteral("doc.on.clipboard.fill")));
    if (symbol.isNull())
        return QIcon(QStringLiteral(":/pebbler/com.orvane.pebbler.svg"));
    QIcon icon;
    for (const int size : kTraySizes) {
        QPixmap pixmap = devicePixmap(symbol, size);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), glyph);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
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
    QPixmap pixmap = devicePixmap(icon, size);
    const QString text = title.trimmed();
    if (text.isEmpty())
        return pixmap;

    // A plate over the lower two thirds of the icon, as wide as the icon, with its sign or text at
    // least two fifths of the icon high: a tray icon is small, and the badge must read at 22 px.
    const bool latch = text.startsWith(QChar(0x2423));
    const qreal inkHeight = std::ceil(size * 0.46);
    const qreal plateHeight = std::round(size * 0.64);
    const QRectF plate(0, size - plateHeight, size, plateHeight);
    QPainter painter(&pixmap);
    // The glyph would show beside the plate's rounded corners.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(plate, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(latch ? latchColour : kQueueColour);
    painter.drawRoundedRect(plate, size * 0.18, size * 0.18);

    if (latch) {
        // The latch, the state in which the space key is held down for the user: the open box of a
        // space, drawn in strokes so it stays sharp at any size.
        const qreal stroke = std::max(1.5, size / 9.0);
        painter.setPen(QPen(Qt::black, stroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        const qreal boxWidth = size * 0.56;
        const QRectF box(plate.center().x() - boxWidth / 2, plate.center().y() - inkHeight / 2 + stroke / 2,
                         boxWidth, inkHeight - stroke);
        painter.drawPolyline(QPolygonF{box.topLeft(), box.bottomLeft(), box.bottomRight(), box.topRight()});
        return pixmap;
    }

    // The text as outlines, its capitals `inkHeight` high, narrowed (to no less than 60 %) where it is
    // wider than the plate, and made smaller only where that is not enough ("Q:400").
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(100);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const qreal capHeight = QFontMetricsF(font).capHeight();
    qreal scale = inkHeight / capHeight;
    const qreal room = size - std::max(2.0, size / 11.0);
    qreal narrowing = std::min(1.0, room / (path.boundingRect().width() * scale));
    if (narrowing < 0.6) {
        scale *= narrowing / 0.6;
        narrowing = 0.6;
    }
    const QRectF ink = path.boundingRect();
    QTransform place;
    place.translate(plate.center().x(), plate.center().y());
    place.scale(scale * narrowing, scale);
    place.translate(-ink.center().x(), -ink.center().y());
    painter.setBrush(Qt::white);
    painter.drawPath(place.map(path));
    return pixmap;
}

QIcon StatusItem::badgedIcon(const QIcon& icon, const QString& title)
{
    QIcon badged;
    for (const int size : kTraySizes)
        badged.addPixmap(badgedPixmap(icon, title, size));
    return badged;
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
    quickMenu->installEventFilter(this);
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

bool StatusItem::eventFilter(QObject* watched, QEvent* event)
{
    // Qt fires an entry's shortcut only while a window that holds the menu is active; a menu that
    // pops up from the tray has none, so the menu takes its entries' keys itself while it is open.
    if (watched == quickMenu && event->type() == QEvent::KeyPress) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (QAction* action : quickMenu->actions()) {
            if (action->isEnabled() && !action->shortcut().isEmpty()
                && action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                quickMenu->close();
                action->trigger();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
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
    tray->setIcon(badgedIcon(baseIcon, currentTitle));
    tray->setToolTip(toolTip(currentTitle));
}
