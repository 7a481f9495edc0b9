#pragma once

#include <QString>

// Unpacks a downloaded release archive (zip) into a folder, refusing anything that would land outside it.
class KeelBundleArchive {
public:
    // False when the file is no readable zip archive or any entry was refused (an absolute path, a ".."
    // component, a write through a symbolic link); entries before the refused one may remain in folder.
    static bool extract(const QString& archivePath, const QString& folder);
};
