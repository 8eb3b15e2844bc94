// Settings files as the hosts' users write them, in the host vocabulary (hostvocabulary.h). A
// user's file may use the user-facing name of each parameter or either of the plug-in's, so that
// a file the tools wrote from RestoreDefaultSettings loads back with the same effect; every key
// is checked, and an unknown key ("did you mean"), or a value of the wrong type or out of range,
// is an error.
#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

#include "hostvocabulary.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace settingsfile {

// Settings files are small; anything larger, and anything but a regular file, is refused.
constexpr qint64 kMaxBytes = 1 << 20;

// Reads a JSON object from a regular file of at most kMaxBytes, without blocking on a FIFO.
bool read(const QString &path, QJsonObject *document, QString *error);

// A checked settings document, as the plug-in's two operations want it.
struct Settings {
    QJsonObject init;    // for InitSetting
    QJsonObject restore; // the keys RestoreDefaultSettings reads
};
// Checks a user's document; on failure says which key is wrong and why.
bool check(const QJsonObject &document, Settings *settings, QString *error);

// Values in InitSetting's names (as CameraSession::knownValues() gives them) in the names that
// RestoreDefaultSettings writes, the form a file is saved in: exposeTime, adjustPlus, gamma,
// isWDR, isHMirror, isVMirror; the others keep their names.
QJsonObject toFileNames(const QJsonObject &init);

// One KEY=VALUE given on a command line into `document`, in place of the document's value under
// any of the key's names: true and false are booleans, numbers are numbers, anything else is
// text, which check() then refuses with the key's name. False for an unknown key.
bool assign(const QString &key, const QString &text, QJsonObject *document, QString *error);

// A host's settings: the file at `path` (none when empty), then each KEY=VALUE of `assignments`
// in place of the file's value for that key, checked together. On failure says why, naming the
// file or --set; `usage` is set when an assignment is not KEY=VALUE at all.
bool load(const QString &path, const QStringList &assignments, Settings *settings, QString *error, bool *usage);

// The keys a user may write, with their types and ranges, for help texts.
QString describeKeys();
// What a key takes, for help texts: "0 to 64", "true or false", "a whole number".
QString describeValues(const hostvocabulary::Entry &key);

} // namespace settingsfile

#endif
