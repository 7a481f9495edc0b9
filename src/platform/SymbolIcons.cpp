#include "platform/SymbolIcons.h"

#include <QHash>

QString themeIconNameForSymbol(const QString& symbol)
{
    static const QHash<QString, QString> table = {
        {"sparkles", "starred-symbolic"},
        {"sparkles.rectangle.stack", "starred-symbolic"},
        {"wand.and.stars", "star-new-symbolic"},
        {"hand.raised.fill", "dialog-warning-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"exclamationmark.shield.fill", "security-low-symbolic"},
        {"tray", "folder-download-symbolic"},
        {"list.number", "view-list-ordered-symbolic"},
        {"lock.shield.fill", "security-high-symbolic"},
        {"lock.open.fill", "changes-allow-symbolic"},
        {"doc.text.magnifyingglass", "edit-find-symbolic"},
        {"doc.text.viewfinder", "scanner-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"doc.on.clipboard.fill", "edit-paste-symbolic"},
        {"doc.plaintext", "x-office-document-symbolic"},
        {"space", "input-keyboard-symbolic"},
        {"video.fill", "camera-video-symbolic"},
        {"video.slash.fill", "camera-disabled-symbolic"},
        {"record.circle.fill", "media-record-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
        {"star", "non-starred-symbolic"},
        {"star.fill", "starred-symbolic"},
        {"link", "insert-link-symbolic"},
        {"chevron.left.forwardslash.chevron.right", "text-x-generic-symbolic"},
        {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
        {"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
    };
    return table.value(symbol, "image-missing-symbolic");
}

QColor toastTintColor(ToastTint tint)
{
    switch (tint) {
    case ToastTint::Cyan: return QColor(50, 173, 230);
    case ToastTint::Green: return QColor(52, 199, 89);
    case ToastTint::Yellow: return QColor(255, 204, 0);
    case ToastTint::Orange: return QColor(255, 149, 0);
    case ToastTint::Red: return QColor(255, 59, 48);
    case ToastTint::Blue: return QColor(0, 122, 255);
    case ToastTint::Purple: return QColor(175, 82, 222);
    case ToastTint::Pink: return QColor(255, 45, 85);
    case ToastTint::Gray: return QColor(142, 142, 147);
    case ToastTint::White: return QColor(255, 255, 255);
    case ToastTint::Mint: return QColor(0, 199, 190);
    }
    return QColor(50, 173, 230);
}
