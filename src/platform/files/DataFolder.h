#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

#include <sys/types.h>

// A folder of Pebbler's own data (the storage folder, its images/), held open: every file goes into the
// folder that was checked when it was opened, whatever is later renamed or linked in its path's place.
// A folder is used only when it is a real folder (not a link) owned by this user; it is then made
// readable, writable and searchable by its owner alone (on a read-only file system, where nobody can
// change it, it is used as it is, for reading). Safe to use from any thread.
class DataFolder {
public:
    enum class Outcome {
        Opened,
        Missing, // could not be made or opened (a missing parent, a full disk); nothing to say
        NotOwn,  // a link, no folder, or a folder of another user: never used
    };

    // Makes the folder (with missing parents) when it does not exist, then opens it.
    static std::shared_ptr<const DataFolder> open(const QString& path, Outcome* outcome = nullptr);
    // The folder `name` inside this one, under the same rule; made 0700 when missing.
    std::shared_ptr<const DataFolder> subfolder(const QString& name, Outcome* outcome = nullptr) const;

    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const QString& path() const { return path_; }
    int fd() const { return fd_; }

    // Prints the line on standard error, only the first time this process asks for that line.
    static void sayOnce(const QByteArray& line);

    // Replaces the file `name` whole with `bytes` (see File); false when it could not.
    bool replaceFile(const QString& name, const QByteArray& bytes) const;
    // Replaces the file at `path` whole with `bytes` the same way, in the folder the path names (opened
    // by its path, a link at the file's own name replaced, never followed); the new file gets `mode`.
    // False, with the reason in `reason` when given, when it could not.
    static bool replaceFileAt(const QString& path, const QByteArray& bytes, mode_t mode, QString* reason = nullptr);
    // Why this folder cannot be written (its file system is read-only, the user may not write it), or
    // nothing when it can.
    std::optional<QString> unwritableReason() const;
    // The system's text for an error number ("No space left on device").
    static QString errorText(int error);

    // A new content for a file of the folder, written under a temporary name and put in place by
    // commit(): the temporary file is created exclusively in the folder (a name someone made
    // beforehand is never opened) with mode 0600, synced to the disk, and renamed over the name, so a
    // link at the name is replaced, never followed, and the name holds either the old or the whole new
    // content. Dropped without commit(), the temporary file is removed.
    class File {
    public:
        // The folder must outlive the File. The new file gets `mode`, whatever the umask.
        File(const DataFolder& folder, const QString& name, mode_t mode = 0600);
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;

        bool isOpen() const { return fd_ >= 0; }
        bool write(const char* data, size_t size);
        bool commit();
        // The error number of the step that failed (0 when none did).
        int error() const { return error_; }

    private:
        bool drain();
        void discard();

        const DataFolder& folder_;
        QByteArray name_;
        QByteArray temporary_;
        int fd_ = -1;
        bool failed_ = false;
        int error_ = 0;
        QByteArray buffer_;
    };

private:
    DataFolder(int fd, QString path);

    const int fd_;
    const QString path_;
};
