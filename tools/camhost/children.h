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

} // namespace children

#endif
