/*
 * Turns a menu entry's leading symbol into an icon while painting: drawControl() splits the text,
 * paints the symbol into a pixmap and hands the base style a changed copy of the option. Whatever
 * has no such symbol goes to the base style as it came.
 */
#include "QuickMenuStyle.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionMenuItem>
#include <QTextBoundaryFinder>

std::pair<QString, QString> QuickMenuStyle::splitLeadingSymbol(const QString& title)
{
    // One user-perceived character: an emoji may be several code points (✨ with its variation selector).
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = graphemes.toNextBoundary();
    // The length test comes before at(end), which keeps the index in range, and asks for a label
    // after the space. "✨ Clean" has end 1 and gives "✨" and "Clean"; "Quit Pebbler" has 'u' at 1
    // and stays whole.
    if (end <= 0 || end + 1 >= title.size() || title.at(end) != QLatin1Char(' ') || title.at(0).isLetterOrNumber())
        return {QString(), title};
    return {title.left(end), title.mid(end + 1)};
}

void QuickMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || !item->icon.isNull()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto [symbol, label] = splitLeadingSymbol(item->text);
    if (symbol.isEmpty()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const int size = pixelMetric(PM_SmallIconSize, option, widget);
    const qreal ratio = painter->device()->devicePixelRatioF();
    // Sized in device pixels: 16 at ratio 2 makes 32 by 32, still drawn on in logical units.
    QPixmap glyph(QSize(size, size) * ratio);
    glyph.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until filled.
    glyph.fill(Qt::transparent);
    QPainter glyphPainter(&glyph);
    glyphPainter.setFont(item->font);
    glyphPainter.setPen(item->palette.color(QPalette::Text));
    glyphPainter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, symbol);
    glyphPainter.end();

    QStyleOptionMenuItem withIcon(*item);
    withIcon.text = label;
    // A disabled entry's icon is drawn greyed, like its label.
    withIcon.icon = QIcon(glyph);
    QProxyStyle::drawControl(element, &withIcon, painter, widget);
}
