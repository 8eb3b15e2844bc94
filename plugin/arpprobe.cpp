// Probe of an IPv4 address with the arping tool, in a child process. Kept apart from the
// output reading so that a build can link a probe of its own in its place.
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
