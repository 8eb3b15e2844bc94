// What camhost does at its edges: text made safe for a terminal, errors in its words, and
// standard output that must have been written. Its signals are hostkit's (hostsignals.h).
#ifndef CAMHOST_TERMINAL_H
#define CAMHOST_TERMINAL_H

#include "hostmessages.h"

#include <QString>
#include <QTextStream>

using hostmessages::printable;

QTextStream &out();
QTextStream &err();

// An error for people ("camhost: message"), or with JSON errors on (--json), one JSON object on
// standard error: {"error": message, "exitCode": code}. Returns `code`.
int sayError(int code, const QString &message);
void setJsonErrors(bool on);
// Flushes standard output; false if anything written to it was lost.
bool outputWritten();

#endif
