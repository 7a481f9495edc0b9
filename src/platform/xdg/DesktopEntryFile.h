#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The keys of a desktop entry's main group ([Desktop Entry], the Desktop Entry standard), values
// trimmed and not unescaped; nothing when the file cannot be read. Other groups (actions) are
// skipped.
std::optional<QHash<QString, QString>> desktopEntryMainGroup(const QString& path);
