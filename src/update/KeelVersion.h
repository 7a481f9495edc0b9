#pragma once

#include <QString>

// Dotted version texts as releases name them. Pure, so the release check and the fuzz tree share it
// without the updater's network and archive dependencies.
namespace KeelVersion {

// Removes "v", "V" and the plain space from both ends; other white space stays.
QString trimmed(const QString& text);
// True when candidate is strictly newer than reference, number by number; missing numbers count as 0.
bool isNewer(const QString& candidate, const QString& reference);

} // namespace KeelVersion
