// Whole-file writes with O_TMPFILE and linkat, or a hidden temporary and rename.
#include "wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

namespace wholefile {

namespace {

QString why(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray &data, QString *error)
{
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = why(errno);
            return false;
        }
        p += n;
        left -= n;
    }
    // The name is given only to bytes that are on the disk.
    if (::fsync(fd) != 0) {
        *error = why(errno);
        return false;
    }
    return true;
}

// Where the file system has no unnamed files, the bytes go to ".NAME.PID-RANDOM.part" first; the
// writer's PID in the name lets a later run tell its own leftovers from a live writer's.
QByteArray hiddenName(const QByteArray &directory, const QByteArray &base)
{
    return directory + "/." + base + "." + QByteArray::number(qint64(::getpid())) + "-"
           + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
}

// Removes, once per directory and process, the hidden part files that a killed writer left:
// regular files of this user named as hiddenName() names them, whose writer no longer runs.
void removeLeftovers(const QByteArray &directory)
{
    static std::mutex lock;
    static QSet<QByteArray> cleaned;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (cleaned.contains(directory))
            return;
        cleaned.insert(directory);
    }
    static const QRegularExpression partName(QStringLiteral("^\\..+\\.([0-9]+)-[0-9a-z]+\\.part$"));
    QDirIterator it(QFile::decodeName(directory), QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        const QRegularExpressionMatch m = partName.match(it.fileName());
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 pid = m.captured(1).toLongLong(&ok);
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == qint64(::getpid()))
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // its writer may still be at work
        const QByteArray name = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlink(name.constData());
    }
}

// Gives the temporary file (named `temporary`, or unnamed as `fd` when `temporary` is empty) the
// target's name.
bool publish(int fd, const QByteArray &temporary, const QByteArray &directory, const QByteArray &target,
             const QByteArray &base, Existing existing, QString *error)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (existing == Existing::Keep) {
        // link() fails with EEXIST whatever stands at the name: no window between check and write.
        const int rc = temporary.isEmpty()
                           ? ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW)
                           : ::link(temporary.constData(), target.constData());
        if (rc != 0) {
            *error = errno == EEXIST ? QStringLiteral("it exists; use --overwrite to replace it") : why(errno);
            return false;
        }
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        return true;
    }
    QByteArray named = temporary;
    if (named.isEmpty()) {
        for (int tries = 0;; ++tries) {
            named = hiddenName(directory, base);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, named.constData(), AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST || tries == 100) {
                *error = why(errno);
                return false;
            }
        }
    }
    // rename() replaces the directory entry: a symlink at the name goes, its target stays.
    if (::rename(named.constData(), target.constData()) != 0) {
        *error = why(errno);
        ::unlink(named.constData());
        return false;
    }
    return true;
}

} // namespace

bool occupied(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool replaceable(const QString &path, QString *why)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return true;
    const mode_t type = info.st_mode & S_IFMT;
    if (type == S_IFREG || type == S_IFLNK)
        return true;
    const char *what = type == S_IFDIR    ? "a directory"
                       : type == S_IFCHR  ? "a character device"
                       : type == S_IFBLK  ? "a block device"
                       : type == S_IFIFO  ? "a FIFO"
                       : type == S_IFSOCK ? "a socket"
                                          : "something other than a file";
    *why = QStringLiteral("%1 is %2; only a regular file or a symlink is replaced").arg(path, QLatin1String(what));
    return false;
}

bool write(const QString &path, const QByteArray &data, Existing existing, QString *error)
{
    const QFileInfo info(path);
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray base = QFile::encodeName(info.fileName());
    auto failed = [&](const QString &reason) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
        return false;
    };
    if (existing == Existing::Keep && occupied(path))
        return failed(QStringLiteral("it exists; use --overwrite to replace it"));
    QString standing;
    if (existing == Existing::Replace && !replaceable(path, &standing)) {
        *error = QStringLiteral("cannot write %1").arg(standing);
        return false;
    }

    QByteArray temporary;
    removeLeftovers(directory);
    // An unnamed file has no name to leave behind if the writer is killed.
    int fd = ::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int tries = 0; fd < 0 && tries < 100; ++tries) {
            temporary = hiddenName(directory, base);
            fd = ::open(temporary.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return failed(why(errno));
    QString reason;
    const bool done = writeAll(fd, data, &reason)
                      && publish(fd, temporary, directory, target, base, existing, &reason);
    ::close(fd);
    if (!done) {
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        return failed(reason);
    }
    return true;
}

bool makeDirectories(const QString &path, QString *why)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (!error && QFileInfo(path).isDir())
        return true;
    *why = QStringLiteral("cannot create the directory %1: %2")
               .arg(path, error ? QString::fromLocal8Bit(error.message().c_str()) : QStringLiteral("not a directory"));
    return false;
}

} // namespace wholefile
