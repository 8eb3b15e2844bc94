// Where a probed address lies in the plug-in's walk.
#include "addresswalk.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace addresswalk {

bool positionOf(const QString &address, Position *position)
{
    const QHostAddress probed(address);
    if (probed.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const quint32 value = probed.toIPv4Address();
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol || i.type() == QNetworkInterface::Loopback)
                continue;
            const quint32 mask = e.netmask().toIPv4Address();
            const quint32 subnet = e.ip().toIPv4Address() & mask;
            const quint32 hostMask = ~mask;
            if ((value & mask) != subnet || hostMask == 0)
                continue;
            // The walk starts two below the all-ones host part (wrapping within it, so a /31's
            // only candidate is host part 1) and ends at host part 1.
            const quint32 first = (hostMask - 2u) & hostMask;
            const quint32 host = value & hostMask;
            if (host == 0 || host > first)
                continue;
            position->subnet = QStringLiteral("%1/%2").arg(QHostAddress(subnet).toString()).arg(e.prefixLength());
            position->at = quint64(first - host) + 1;
            position->of = first;
            return true;
        }
    }
    return false;
}

} // namespace addresswalk
