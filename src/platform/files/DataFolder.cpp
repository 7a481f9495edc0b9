/*
 * Opens folders as descriptors and does later file work relative to them. open and subfolder share
 * one ownership check; replaceFileAt opens its folder without it. New content passes from write
 * through a buffer and drain into a temporary file, which commit syncs, closes and renames. A
 * failed step keeps its error number, and the temporary file is removed.
 */
#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kBufferBytes = 256 * 1024;

// Opens the folder `name` below dirFd (or the path, with AT_FDCWD) without following a link at the
// name, and judges it: a folder owned by this user, then closed to everyone else.
int openOwnFolder(int dirFd, const QByteArray& name, DataFolder::Outcome* outcome)
{
    // O_NOFOLLOW covers only the last component, so links earlier in the path are still followed.
    // Together with O_DIRECTORY, a link may be reported as ENOTDIR instead of ELOOP.
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link at the name, or something other than a folder.
        *outcome = (errno == ELOOP || errno == ENOTDIR) ? DataFolder::Outcome::NotOwn : DataFolder::Outcome::Missing;
        return -1;
    }
    // On a read-only file system nobody can change the folder or write into it: it is read as it is.
    struct stat info {};
    // These checks use the open descriptor, so swapping the path cannot change what is judged. A
    // mode of 0755 leaves 0055 under the mask and is changed to 0700; 0700 leaves 0 and skips the
    // call.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || ((info.st_mode & 07077) != 0 && ::fchmod(fd, 0700) != 0 && errno != EROFS)) {
        ::close(fd);
        *outcome = DataFolder::Outcome::NotOwn;
        return -1;
    }
    *outcome = DataFolder::Outcome::Opened;
    return fd;
}

// False with errno set when a write fails; a write that makes no progress counts as a full disk.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // A write may take only part of the data; the loop goes on from the first byte not taken.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// Takes over the descriptor, which the destructor closes.
DataFolder::DataFolder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

DataFolder::~DataFolder()
{
    ::close(fd_);
}

std::shared_ptr<const DataFolder> DataFolder::open(const QString& path, Outcome* outcome)
{
    Outcome local;
    Outcome& result = outcome ? *outcome : local;
    // The result is ignored because the open below decides, whether the folder existed before or
    // not.
    QDir().mkpath(path);
    const int fd = openOwnFolder(AT_FDCWD, QFile::encodeName(path), &result);
    if (fd < 0)
        return nullptr;
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<const DataFolder>(new DataFolder(fd, path));
}

std::shared_ptr<const DataFolder> DataFolder::subfolder(const QString& name, Outcome* outcome) const
{
    Outcome local;
    Outcome& result = outcome ? *outcome : local;
    const QByteArray native = QFile::encodeName(name);
    ::mkdirat(fd_, native.constData(), 0700);
    const int fd = openOwnFolder(fd_, native, &result);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<const DataFolder>(new DataFolder(fd, path_ + QLatin1Char('/') + name));
}

void DataFolder::sayOnce(const QByteArray& line)
{
    // Shared by all threads and kept until the process ends, growing by one entry for each
    // distinct line.
    static std::mutex mutex;
    static QSet<QByteArray> said;
    const std::lock_guard lock(mutex);
    if (said.contains(line))
        return;
    said.insert(line);
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

bool DataFolder::replaceFile(const QString& name, const QByteArray& bytes) const
{
    File file(*this, name);
    return file.write(bytes.constData(), size_t(bytes.size())) && file.commit();
}

bool DataFolder::replaceFileAt(const QString& path, const QByteArray& bytes, mode_t mode, QString* reason)
{
    const QFileInfo info(path);
    const int fd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = errorText(errno);
        return false;
    }
    // Owns fd from here on. It is declared before the File so that it is destroyed after it, as
    // the File's cleanup still needs the descriptor.
    const DataFolder folder(fd, info.absolutePath());
    File file(folder, info.fileName(), mode);
    const bool written = file.write(bytes.constData(), size_t(bytes.size())) && file.commit();
    if (!written && reason)
        *reason = errorText(file.error());
    return written;
}

std::optional<QString> DataFolder::unwritableReason() const
{
    // AT_EACCESS asks for the effective user, the same identity the ownership check compares.
    if (::faccessat(fd_, ".", W_OK, AT_EACCESS) == 0)
        return std::nullopt;
    return errorText(errno);
}

QString DataFolder::errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

DataFolder::File::File(const DataFolder& folder, const QString& name, mode_t mode)
    : folder_(folder), name_(QFile::encodeName(name))
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only a name that already exists is worth another try; other errors end the loop at once.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        QByteArray suffix(6, '\0');
        // sizeof counts the closing null, so 63 - 1 gives 62 letters and indexes 0 to 61.
        for (char& c : suffix)
            c = letters[QRandomGenerator::system()->bounded(int(sizeof(letters) - 1))];
        temporary_ = name_ + '.' + suffix;
        fd_ = ::openat(folder_.fd(), temporary_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        error_ = errno;
    // Whatever the umask.
    if (fd_ >= 0 && ::fchmod(fd_, mode) != 0) {
        // Saved first, since the calls in discard may overwrite errno.
        error_ = errno;
        discard();
    }
}

DataFolder::File::~File()
{
    discard();
}

void DataFolder::File::discard()
{
    // An open descriptor also marks that the temporary file is still ours to remove, so repeated
    // calls do nothing.
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(folder_.fd(), temporary_.constData(), 0);
}

bool DataFolder::File::drain()
{
    if (!buffer_.isEmpty() && !failed_ && !writeAll(fd_, buffer_.constData(), size_t(buffer_.size()))) {
        failed_ = true;
        error_ = errno;
    }
    buffer_.clear();
    return !failed_;
}

bool DataFolder::File::write(const char* data, size_t size)
{
    if (fd_ < 0 || failed_)
        return false;
    // Draining first keeps the bytes in order. With 200 KiB buffered, a further 100 KiB drains the
    // buffer and is then buffered itself, while 300 KiB drains it and goes straight to the file.
    if (size_t(buffer_.size()) + size > kBufferBytes) {
        if (!drain())
            return false;
        if (size >= kBufferBytes) {
            if (!writeAll(fd_, data, size)) {
                failed_ = true;
                error_ = errno;
            }
            return !failed_;
        }
    }
    // Clearing the buffer in drain gives up its memory, so this reserves again after each drain.
    if (buffer_.capacity() < qsizetype(kBufferBytes))
        buffer_.reserve(qsizetype(kBufferBytes));
    buffer_.append(data, qsizetype(size));
    return true;
}

bool DataFolder::File::commit()
{
    // The sync comes before the rename; otherwise a crash could leave the name on content that
    // never reached the disk.
    if (fd_ < 0 || !drain() || ::fdatasync(fd_) != 0) {
        if (fd_ >= 0 && !failed_)
            error_ = errno;
        discard();
        return false;
    }
    const int fd = fd_;
    // Reset before closing, so the destructor cannot close a number that may by then belong to
    // another file. The failure path below therefore removes the temporary file itself.
    fd_ = -1;
    if (::close(fd) != 0 || ::renameat(folder_.fd(), temporary_.constData(), folder_.fd(), name_.constData()) != 0) {
        error_ = errno;
        ::unlinkat(folder_.fd(), temporary_.constData(), 0);
        return false;
    }
    return true;
}
