// camhost's copy of the plug-in's address walk, for progress lines only: where a probed address
// lies in the walk the plug-in makes from the top of its subnet down, among the host's
// interfaces. The plug-in's own walk is the one that chooses addresses; this one only reads.
#ifndef CAMHOST_ADDRESSWALK_H
#define CAMHOST_ADDRESSWALK_H

#include <QString>

namespace addresswalk {

struct Position {
    QString subnet;   // e.g. "192.168.1.0/24"
    quint64 at = 0;   // 1 for the first candidate
    quint64 of = 0;   // candidates in the walk
};
// False when no interface's subnet holds the address.
bool positionOf(const QString &address, Position *position);

} // namespace addresswalk

#endif
