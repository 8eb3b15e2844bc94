// How the host tools speak to people: the command-line parser's complaints in the tools' own
// style (lower case, the option with its dashes, "did you mean --frames?" for a near miss), and
// the plug-in's log lines marked as the plug-in's, their text unchanged.
#ifndef HOSTMESSAGES_H
#define HOSTMESSAGES_H

#include <QString>
#include <QStringList>

namespace hostmessages {

// The text with control characters (C0, DEL, C1) written as \xNN, and a backslash as \\, so that
// a name from outside (a camera's, a configuration's) cannot move the cursor or forge a line.
QString printable(const QString &text);

// QCommandLineParser's error text ("Unknown option 'framse'.", "Missing value after
// '--frames'.") in the tools' words; `options` are the long names the command takes.
QString parserError(const QString &qtError, const QStringList &options);

// The option among `options` nearest to `name` (at most two edits away, for names of more than
// two letters), or empty.
QString nearestOption(const QString &name, const QStringList &options);

// Installs a message handler that writes the plug-in's log lines (Qt's info messages) to
// standard error as "plug-in: TEXT", and everything else as Qt would.
void markPluginLines();

// From now on, counts the plug-in's log lines that read `line` (for a host that tells its users
// what the plug-in did, such as how many cameras it gave a new address). One line at a time.
void countPluginLine(const QString &line);
int countedPluginLines();

// What every host says when the plug-in closed the camera at a reset to its defaults (a region
// of the defaults that the image buffers cannot hold); `reason` is the plug-in's own line.
QString closedAtReset(const QString &camera, const QString &reason);

} // namespace hostmessages

#endif
