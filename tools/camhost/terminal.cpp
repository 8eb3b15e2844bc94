// Printable text, errors and checked standard output.
#include "terminal.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Gives camhost one shared text stream for each standard stream, a check that output got through,
// and errors as plain text or JSON.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool outputWritten()
{
    // The text stream's own buffer goes into stdio first, so that fflush covers it too; ferror
    // also reports a write that failed earlier.
    out().flush();
    const bool flushed = std::fflush(stdout) == 0;
    return flushed && !std::ferror(stdout) && out().status() == QTextStream::Ok;
}

namespace {
bool g_jsonErrors = false;
} // namespace

void setJsonErrors(bool on)
{
    g_jsonErrors = on;
}

int sayError(int code, const QString &message)
{
    if (g_jsonErrors)
        err() << QJsonDocument(QJsonObject{{"error", message}, {"exitCode", code}}).toJson(QJsonDocument::Compact)
              << Qt::endl;
    else
        err() << "camhost: " << printable(message) << Qt::endl;
    return code;
}
