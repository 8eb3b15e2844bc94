// Printable text, errors and checked standard output.
#include "terminal.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Makes text printable, reports errors and checks that output was written. out() and err() each
// keep one stream for the whole program, so its text shares one buffer. sayError() picks its form
// by g_jsonErrors, so setJsonErrors() has to come before the first error.
QString printable(const QString &text)
{
    QString safe;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            safe += QStringLiteral("\\x%1").arg(u, 2, 16, QChar('0'));
        else if (c == '\\')
            safe += QStringLiteral("\\\\");
        else
            safe += c;
    }
    return safe;
}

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
    // Qt's buffer goes to stdio first, then stdio's to the system; the other order would leave
    // text behind.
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
