// The credentials file: opened once, checked on the open descriptor (not by name, which could
// change between a check and the read).
#include "credentials.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace credentials {

bool load(const QString &path, QVector<Credential> *out, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("credentials file %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    QFile file;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("credentials file %1: not a regular file").arg(path);
        return false;
    }
    if (st.st_mode & (S_IROTH | S_IWOTH)) {
        ::close(fd);
        *error = QStringLiteral("credentials file %1 can be read or written by others (mode %2): "
                                "make it readable by its owner only (chmod 600)")
                     .arg(path)
                     .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    if (st.st_size > kMaxBytes) {
        ::close(fd);
        *error = QStringLiteral("credentials file %1: larger than %2 bytes (%3): a file of user:password lines is far smaller")
                     .arg(path)
                     .arg(kMaxBytes)
                     .arg(qint64(st.st_size));
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("credentials file %1: cannot be read").arg(path);
        return false;
    }
    QVector<Credential> list;
    int number = 0;
    const QByteArray all = file.read(kMaxBytes + 1);
    if (all.size() > kMaxBytes) { // it grew since fstat
        *error = QStringLiteral("credentials file %1: larger than %2 bytes").arg(path).arg(kMaxBytes);
        return false;
    }
    for (const QByteArray &raw : all.split('\n')) {
        ++number;
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0 || colon == line.size() - 1) {
            *error = QStringLiteral("credentials file %1, line %2: must be user:password").arg(path).arg(number);
            return false;
        }
        // RTSP's authentication takes a password as a C string, and HTTP's none at all: a NUL
        // would make them disagree on what the password is.
        if (line.contains('\0')) {
            *error = QStringLiteral("credentials file %1, line %2: holds a NUL byte, which neither RTSP nor HTTP "
                                    "authentication can carry").arg(path).arg(number);
            return false;
        }
        list.push_back({line.left(colon), line.mid(colon + 1)});
    }
    if (list.isEmpty()) {
        *error = QStringLiteral("credentials file %1: no user:password line").arg(path);
        return false;
    }
    *out = list;
    return true;
}

namespace {
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // The loop pads the shorter text with zeros, so the lengths must count separately: "a" and "a"
    // plus a zero byte would otherwise be equal.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const int n = qMax(a.size(), b.size());
    for (int i = 0; i < n; ++i)
        difference |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}
} // namespace

bool matches(const QVector<Credential> &list, const QByteArray &user, const QByteArray &password)
{
    // Both comparisons run for every entry, so that the time taken does not tell which part
    // of a guess was right.
    int found = 0;
    for (const Credential &c : list) {
        const int userMatches = sameBytes(c.user, user);
        const int passwordMatches = sameBytes(c.password, password);
        // Bitwise operators, since && and || would skip work depending on the result.
        found |= userMatches & passwordMatches;
    }
    return found != 0;
}

} // namespace credentials
