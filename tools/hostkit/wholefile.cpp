// Whole-file writes with O_TMPFILE and linkat, or a hidden temporary and rename.
#include "wholefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

QByteArray hiddenName(const QByteArray &directory, const QByteArray &base)
{
    return directory + "/." + base + "." + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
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

    QByteArray temporary;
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

QString safeComponent(const QString &name)
{
    constexpr int kMaxLength = 64;
    QString safe;
    for (const QChar c : name)
        safe += (c.isLetterOrNumber() && c.unicode() >= 0x20) || c == '-' || c == '_' ? c : QChar('_');
    if (safe.size() > kMaxLength)
        safe.truncate(kMaxLength);
    if (safe == name && !safe.isEmpty())
        return safe;
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    if (safe.isEmpty())
        safe = QStringLiteral("camera");
    return safe + '-' + QString::fromLatin1(hash);
}

} // namespace wholefile
