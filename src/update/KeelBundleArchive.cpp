#include "KeelBundleArchive.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// libarchive's own guard against absolute paths would also reject the folder prefix we add, so the
// entry's name is judged here, before it is joined to the folder.
bool isSafeEntryName(const char* name)
{
    if (!name || !*name || name[0] == '/')
        return false;
    for (const QByteArray& part : QByteArray(name).split('/')) {
        if (part == "..")
            return false;
    }
    return true;
}

bool copyData(archive* in, archive* out, qint64& budget, const std::atomic<bool>* stop)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return true;
        if (r < ARCHIVE_WARN || static_cast<qint64>(size) > budget || (stop && stop->load()))
            return false;
        budget -= static_cast<qint64>(size);
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return false;
    }
}

// Folders that the archive does not list are made by the writer with modes of its own (0775 under a
// umask of 002): whatever stands below the folder loses the group's and others' write bits.
int dropSharedWrite(const char* path, const struct stat* info, int type, FTW*)
{
    if (type != FTW_SL && (info->st_mode & (S_IWGRP | S_IWOTH)) && ::chmod(path, info->st_mode & 07755) != 0)
        return -1;
    return 0;
}

} // namespace

bool KeelBundleArchive::fitsLimits(const QString& archivePath, const Limits& limits)
{
    // The seekable reader takes the entries from the archive's central directory and skips their data,
    // so even a directory that declares huge entries is judged in a moment.
    ReadArchive in(archive_read_new(), &archive_read_free);
    if (!in)
        return false;
    archive_read_support_format_zip_seekable(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return false;
    qint64 bytes = 0;
    qint64 entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            return true;
        if (r < ARCHIVE_WARN || ++entries > limits.maxEntries)
            return false;
        if (archive_entry_size_is_set(entry)) {
            const qint64 size = archive_entry_size(entry);
            if (size < 0 || size > limits.maxBytes - bytes)
                return false;
            bytes += size;
        }
    }
}

bool KeelBundleArchive::extract(const QString& archivePath, const QString& folder, const Limits& limits,
                                const std::atomic<bool>* stop)
{
    // SECURE_SYMLINKS checks every component of the target path, the folder's own included, so the folder
    // must be named without links (a temporary directory reached through one would refuse everything).
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    const QByteArray prefix = QFile::encodeName(root) + '/';
    // Judged whole before anything is written; the entries are still counted below as they come, in
    // case what they hold disagrees with the directory.
    if (!fitsLimits(archivePath, limits))
        return false;

    ReadArchive in(archive_read_new(), &archive_read_free);
    WriteArchive out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out)
        return false;
    archive_read_support_format_zip(in.get());
    // The permissions are set exactly as adjusted below, whatever the user's umask, so that they match
    // the modes the bundle was signed with.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                  | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return false;

    qint64 budget = limits.maxBytes;
    qint64 entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN || ++entries > limits.maxEntries || (stop && stop->load()))
            return false;
        const char* name = archive_entry_pathname(entry);
        if (!isSafeEntryName(name))
            return false;
        archive_entry_copy_pathname(entry, (prefix + name).constData());
        if (const char* link = archive_entry_hardlink(entry)) {
            if (!isSafeEntryName(link))
                return false;
            archive_entry_copy_hardlink(entry, (prefix + link).constData());
        }
        // A folder that its owner cannot list would hide what it holds from the signature check, a
        // set-user-id program in a user's own bundle has no business there, and nothing in it may be
        // changed by anyone but its owner.
        mode_t permissions = archive_entry_perm(entry) & 0755;
        if (archive_entry_filetype(entry) == AE_IFDIR)
            permissions |= 0700;
        archive_entry_set_perm(entry, permissions);
        // The size an entry declares counts as well as what it holds: the writer extends the file to it.
        const qint64 declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared > budget)
            return false;
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return false;
        qint64 left = budget;
        if (archive_entry_size(entry) > 0 && !copyData(in.get(), out.get(), left, stop))
            return false;
        budget -= std::max(declared, budget - left);
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return false;
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return false;
    return ::nftw(prefix.constData(), dropSharedWrite, 16, FTW_PHYS) == 0;
}
