#pragma once

#include <QProxyStyle>
#include <QString>

#include <utility>

// The quick menu's entries start with a symbol ("✨ Clean Paste …") or with a word ("Quit Pebbler").
// Drawn as they are, the words of the second kind start a symbol's width left of the first's; this
// style draws the leading symbol in the menu's icon column instead, so every label starts at the same
// x. The entries keep their whole titles (tray hosts that draw the menu themselves get those).
class QuickMenuStyle : public QProxyStyle {
public:
    // The title's leading symbol and the label after it; an empty symbol when the title starts with a
    // letter or a digit, or has no space after its first character.
    static std::pair<QString, QString> splitLeadingSymbol(const QString& title);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
