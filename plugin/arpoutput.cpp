// Reading the arping tool's output.
#include "arpprobe.h"

#include <QStringList>

bool checkArpReturn(QString output)
{
    // Empty output splits into one empty line, which holds no match, so it too gives true.
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Timeout"), Qt::CaseSensitive))
            return false;
    }
    return true;
}
