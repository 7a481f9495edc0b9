#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// Unpacks a downloaded release archive (zip) into a folder, refusing anything that would land outside it.
class KeelBundleArchive {
public:
    struct Limits {
        qint64 maxBytes = 0;   // all entries' contents together
        qint64 maxEntries = 0;
    };

    // Whether the archive's central directory lists at most the limits' entries and sizes; false for
    // a file that is no readable zip archive. Reads the directory only.
    static bool fitsLimits(const QString& archivePath, const Limits& limits);

    // False when the file is no readable zip archive or its directory is past the limits (then nothing
    // is written), any entry was refused (an absolute path, a ".." component, a write through a
    // symbolic link) or it unpacks to more than the limits; entries before the refused one may remain
    // in folder, but nothing past a limit is written. Every folder is
    // unpacked readable, writable and searchable by its owner, nothing below folder is writable by its
    // group or by others (folders the archive does not list included) and nothing keeps a set-user-id,
    // set-group-id or sticky bit; other permission bits are kept as the archive gives them. Once `stop`
    // is set it gives up (false) at its next entry or block.
    static bool extract(const QString& archivePath, const QString& folder, const Limits& limits,
                        const std::atomic<bool>* stop = nullptr);
};
