// How the host tools speak to people.
#include "hostmessages.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <cstdio>
#include <mutex>
#include <vector>

namespace hostmessages {

// Turns parser errors and camera text into the tools' wording, and routes Qt log messages by type.
// parserError() recognises the parser's English sentences and asks nearestOption() for a
// suggestion, which ranks the options by editDistance(). markPluginLines() puts handler() in front
// of the previous handler; it compares info lines with the one countPluginLine() stored, so that
// line must be set before the lines it is to count arrive.
QString printable(const QString &text)
{
    QString safe;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // A newline becomes \x0a; doubling real backslashes keeps a literal \x0a in the input
        // distinguishable from it.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            safe += QStringLiteral("\\x%1").arg(u, 2, 16, QChar('0'));
        else if (c == '\\')
            safe += QStringLiteral("\\\\");
        else
            safe += c;
    }
    return safe;
}

namespace {

// Levenshtein distance kept in one row: `diagonal` saves the previous row's value at j - 1 before
// it is overwritten. Swapped letters cost two, so "framse" to "frames" gives 2.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = qMin(qMin(row[size_t(j)] + 1, row[size_t(j - 1)] + 1),
                                  diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1));
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

QtMessageHandler g_previous = nullptr;
// The plug-in logs from any of its threads.
std::mutex g_countLock;
QString g_counted;
int g_count = 0;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtInfoMsg) {
        {
            std::lock_guard<std::mutex> locker(g_countLock);
            // The message is trimmed but the stored line is not, so a line stored with outer
            // spaces never matches; an empty one turns counting off.
            if (!g_counted.isEmpty() && message.trimmed() == g_counted)
                ++g_count;
        }
        std::fprintf(stderr, "plug-in: %s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

QString nearestOption(const QString &name, const QStringList &options)
{
    QString best;
    // One past the accepted distance, so a `best` is set only at 2 or less; ties go to the
    // alphabetically first, whatever the list order.
    int bestDistance = 3;
    for (const QString &o : options) {
        if (o.size() <= 2)
            continue;
        const int d = editDistance(name, o);
        if (d < bestDistance || (d == bestDistance && !best.isEmpty() && o < best)) {
            bestDistance = d;
            best = o;
        }
    }
    return bestDistance <= 2 && name.size() > 2 ? best : QString();
}

QString parserError(const QString &qtError, const QStringList &options)
{
    // "Unknown option 'x'." for one, "Unknown options: 'x', 'y'." for several: the first is named.
    static const QRegularExpression unknown(QStringLiteral("^Unknown options?:? (.+)\\.$"));
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.$"));
    QRegularExpressionMatch m = unknown.match(qtError);
    if (m.hasMatch()) {
        // From "'x', 'y'" this keeps x.
        const QString name = m.captured(1).section(',', 0, 0).trimmed().remove('\'');
        const QString spelled = (name.size() == 1 ? "-" : "--") + name;
        const QString near = nearestOption(name, options);
        return near.isEmpty() ? QStringLiteral("unknown option %1").arg(spelled)
                              : QStringLiteral("unknown option %1; did you mean --%2?").arg(spelled, near);
    }
    m = missing.match(qtError);
    if (m.hasMatch())
        return QStringLiteral("%1 needs a value").arg(m.captured(1));
    QString text = qtError;
    text.remove(QRegularExpression(QStringLiteral("\\.$")));
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

void markPluginLines()
{
    // Call once: a second call would store handler() as its own predecessor, and other messages
    // would recurse endlessly.
    g_previous = qInstallMessageHandler(handler);
}

void countPluginLine(const QString &line)
{
    std::lock_guard<std::mutex> locker(g_countLock);
    g_counted = line;
    g_count = 0;
}

int countedPluginLines()
{
    std::lock_guard<std::mutex> locker(g_countLock);
    return g_count;
}

QString closedAtReset(const QString &camera, const QString &reason)
{
    // The two-argument arg() fills both places in one pass, so a %2 inside a camera name stays
    // text.
    return QStringLiteral("camera %1 was closed by the plug-in at a reset to its defaults%2").arg(
        camera, reason.isEmpty() ? QString() : QStringLiteral(" (the plug-in says: %1)").arg(reason));
}

} // namespace hostmessages
