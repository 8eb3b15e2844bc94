// Fills a text file's vocabulary lines at build time, so that what documents the host vocabulary
// follows its table: a line ending in "@VOCABULARY NAME" becomes the block NAME, one item per
// row. A new row of the table needs no edit in the files this fills.
//   camera-attributes  the Python module's Camera attributes, for its type stubs
//   settings-keys      the keys of settings files with their names and ranges, in man(7)
//
// vocabularytext TEMPLATE OUTPUT
#include "hostvocabulary.h"
#include "settingsfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>

namespace {

using hostvocabulary::Entry;

QString cameraAttributes()
{
    QStringList lines;
    for (const Entry &e : hostvocabulary::entries()) {
        if (e.isParameter())
            lines << QStringLiteral("    %1: Optional[int]  # %2: %3 to %4")
                         .arg(QLatin1String(e.id), QLatin1String(e.label)).arg(e.low).arg(e.high);
        else if (e.isSwitch())
            lines << QStringLiteral("    %1: Optional[bool]  # %2").arg(QLatin1String(e.id), QLatin1String(e.label));
    }
    return lines.join(QLatin1Char('\n'));
}

// Text for roff: a backslash written as roff wants it (a hyphen stays one).
QString roff(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\e"));
}

QString settingsKeys()
{
    QStringList lines;
    for (const Entry &e : hostvocabulary::entries()) {
        const QStringList names = hostvocabulary::namesOf(e);
        lines << QStringLiteral(".TP");
        if (names.size() == 1) {
            lines << QStringLiteral(".B ") + roff(names.first());
        } else {
            // Bold names, roman separators: .BR a ", " b " or " c
            QString line = QStringLiteral(".BR");
            for (int i = 0; i < names.size(); ++i) {
                if (i > 0)
                    line += i + 1 == names.size() ? QStringLiteral(" \" or \"") : QStringLiteral(" \", \"");
                line += QLatin1Char(' ') + roff(names[i]);
            }
            lines << line;
        }
        lines << roff(settingsfile::describeValues(e) + QStringLiteral(": ") + QLatin1String(e.meaning) + QLatin1Char('.'));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vocabularytext TEMPLATE OUTPUT\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vocabularytext: cannot read %s\n", argv[1]);
        return 1;
    }
    QStringList out;
    const QRegularExpression marker(QStringLiteral("@VOCABULARY ([a-z-]+)$"));
    for (const QString &line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = marker.match(line);
        if (!m.hasMatch()) {
            out << line;
        } else if (m.captured(1) == QLatin1String("camera-attributes")) {
            out << cameraAttributes();
        } else if (m.captured(1) == QLatin1String("settings-keys")) {
            out << settingsKeys();
        } else {
            std::fprintf(stderr, "vocabularytext: %s: no block %s\n", argv[1], qPrintable(m.captured(1)));
            return 1;
        }
    }
    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out.join(QLatin1Char('\n')).toUtf8()) < 0 || !file.commit()) {
        std::fprintf(stderr, "vocabularytext: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
