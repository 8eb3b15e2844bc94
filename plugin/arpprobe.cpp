// Probe of an IPv4 address with the arping tool.
#include "arpprobe.h"

#include <QDebug>
#include <QProcess>
#include <QStringList>

bool checkIPReachable(QString address)
{
    QProcess arping;
    const QStringList arguments{"-c", "1", "-w", "1", address};
    arping.start(QStringLiteral("arping"), arguments, QIODevice::ReadWrite);
    if (!arping.waitForStarted(30000)) {
        qInfo() << "Fail to  start arpint process";
        return true;
    }
    if (!arping.waitForFinished(10000)) {
        qInfo() << "arping process time out";
        arping.kill();
        arping.waitForFinished(-1);
        return true;
    }
    return checkArpReturn(QString::fromLocal8Bit(arping.readAllStandardOutput()));
}

bool checkArpReturn(QString output)
{
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Timeout"), Qt::CaseSensitive))
            return false;
    }
    return true;
}
