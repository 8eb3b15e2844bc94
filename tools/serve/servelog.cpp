/*
 * Prints escaped, prefixed log lines.
 */
#include "servelog.h"

#include "hostmessages.h"

namespace servelog {

void say(FILE *to, const QString &text)
{
    // The UTF-8 temporary lives until fprintf returns.
    std::fprintf(to, "do3think-serve: %s\n", hostmessages::printable(text).toUtf8().constData());
}

} // namespace servelog
