// The child processes that camhost's plug-in starts (arping probes during discovery): found
// through /proc, so that a progress line can say which address is probed, and so that an
// interrupted discovery ends them instead of leaving them behind.
#ifndef CAMHOST_CHILDREN_H
#define CAMHOST_CHILDREN_H

#include <QList>
#include <QStringList>

#include <sys/types.h>

namespace children {

// This process's children that are still running (zombies are left out).
QList<pid_t> running();
// A process's arguments, argv[0] first; empty when it has gone.
QStringList arguments(pid_t pid);
// Kills every running child; returns how many were killed. Allocates nothing, so that it may
// run while another thread is stopped anywhere, inside the allocator included.
int killAll();

// For a progress line: where an address lies in the plug-in's walk from the top of its
// subnet down, among the host's interfaces. False when no interface's subnet holds it.
struct WalkPosition {
    QString subnet;   // e.g. "192.168.1.0/24"
    quint64 at = 0;   // 1 for the first candidate
    quint64 of = 0;   // candidates in the walk
};
bool walkPosition(const QString &address, WalkPosition *position);

} // namespace children

#endif
