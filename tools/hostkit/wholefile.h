// Writing files so that they appear whole or not at all, and only where the user asked: the
// bytes go to an unnamed (or, where the file system has none, a hidden) temporary file in the
// target's directory, and only a complete file is given the target's name. A reader sees the
// old file or the complete new one, never part of one; a failed or killed write leaves nothing
// under the target's name.
#ifndef WHOLEFILE_H
#define WHOLEFILE_H

#include <QByteArray>
#include <QString>

namespace wholefile {

enum class Existing {
    Keep,    // fail if anything, a dangling symlink included, stands at the name at write time
    Replace, // replace what stands there; a symlink is replaced itself, never followed
};

// Writes `data` to `path`; on failure says why in `error` and leaves nothing behind.
bool write(const QString &path, const QByteArray &data, Existing existing, QString *error);

// True when anything stands at `path`, a dangling symlink included.
bool occupied(const QString &path);

// True when Existing::Replace may replace what stands at `path`: nothing, a regular file or a
// symlink (replaced itself, never followed). A directory, device, FIFO or socket is never
// replaced; `why` then says what stands there.
bool replaceable(const QString &path, QString *why);

// Makes the directory and its missing parents; on failure says which and why (the system's
// reason: permission denied, not a directory, ...).
bool makeDirectories(const QString &path, QString *why);

} // namespace wholefile

#endif
