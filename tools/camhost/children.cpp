// camhost's child processes, through /proc.
#include "children.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace children {

namespace {

// The parent and the state letter from /proc/PID/stat, whose second field (the command) may
// hold spaces and parentheses: the fields after it follow the last ')'.
bool status(pid_t pid, pid_t *parent, char *state)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // For "812 (my (odd) job) S 790", the last ')' ends the command; skipping it and the space
    // leaves "S" as field 0 and "790" as field 1.
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields.at(0).isEmpty())
        return false;
    *state = fields.at(0).at(0);
    bool ok = false;
    *parent = pid_t(fields.at(1).toInt(&ok));
    return ok;
}

} // namespace

QList<pid_t> running()
{
    QList<pid_t> found;
    const pid_t self = ::getpid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Names such as "self" fail the conversion. A process that ends after the listing fails in
        // status() instead, and is skipped as well.
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        pid_t parent = 0;
        char state = 0;
        if (ok && status(pid, &parent, &state) && parent == self && state != 'Z')
            found << pid;
    }
    return found;
}

QStringList arguments(pid_t pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    QStringList list;
    for (const QByteArray &a : cmdline.readAll().split('\0'))
        list << QString::fromLocal8Bit(a);
    // Each argument ends with a NUL, so "arping\0-c\0" splits into "arping", "-c" and an empty
    // piece. Only that last piece goes; empty arguments in the middle keep their place.
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

namespace {

// The parent in /proc/PID/stat, read into a buffer on the stack; -1 when unknown.
pid_t parentOf(const char *pid)
{
    char path[300]; // a directory entry's name has at most 255 bytes
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The start of the line is enough, since the state and the parent directly follow the command.
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char *close = std::strrchr(text, ')');
    // The checks run left to right and stop at the terminator. A zombie counts as unknown, so
    // killAll passes over it.
    if (!close || close[1] == '\0' || close[2] == '\0' || close[2] == 'Z')
        return -1;
    // Counting from the ')' in ") S 790", the state is at 2 and the parent's first digit at 4.
    return pid_t(std::strtol(close + 4, nullptr, 10));
}

} // namespace

int killAll()
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return 0;
    const pid_t self = ::getpid();
    int killed = 0;
    // The kernel's records are read in place as dirent64, whose 64-bit fields need this alignment.
    alignas(8) char buffer[4096];
    for (;;) {
        // The raw call fills the stack buffer, where opendir would allocate its own.
        const long n = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            // Records vary in length; stepping on before the filter lets continue move to the next
            // one.
            at += entry->d_reclen;
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || parentOf(entry->d_name) != self)
                continue;
            // Counts signals delivered; the children are not waited for here.
            killed += ::kill(pid_t(std::strtol(entry->d_name, nullptr, 10)), SIGKILL) == 0 ? 1 : 0;
        }
    }
    ::close(proc);
    return killed;
}

} // namespace children
