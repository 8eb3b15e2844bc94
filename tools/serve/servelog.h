// The server's own log lines: "do3think-serve: TEXT", one line each whatever TEXT holds, since
// camera names and paths come from outside (a device's owner, a configuration file).
#ifndef SERVELOG_H
#define SERVELOG_H

#include <QString>

#include <cstdio>

namespace servelog {

// TEXT with its control characters written as \xNN (as camhost writes names), then a new line.
void say(FILE *to, const QString &text);
// To standard error.
inline void say(const QString &text) { say(stderr, text); }

} // namespace servelog

#endif
