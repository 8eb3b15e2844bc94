// Automatic IP configuration: before discovery, every network camera whose address lies outside
// the subnet of the host interface that reaches it, or repeats an address already seen, gets the
// highest free address of that subnet. Runs on the host's thread and blocks it while probing.
#include "do3thinkcamera.h"

#include "arpprobe.h"
#include "ipv4text.h"
#include "recordtext.h"

#include <QDebug>
#include <QMap>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>

#include <algorithm>
#include <cstring>

QStringList IPList;

namespace {

constexpr uint32_t kMaxCameras = 8;

// Byte fields of the SDK's 180-byte network record.
struct NetField {
    size_t offset;
    size_t size;
};
constexpr NetField kIdentity{offsetof(dvpNetConfig, identity), sizeof(dvpNetConfig::identity)};
constexpr NetField kAddress{offsetof(dvpNetConfig, address), sizeof(dvpNetConfig::address)};
constexpr NetField kNetmask{offsetof(dvpNetConfig, netmask), sizeof(dvpNetConfig::netmask)};
constexpr NetField kMode{offsetof(dvpNetConfig, mode), 11};
constexpr NetField kHostAddress{offsetof(dvpNetConfig, hostAddress), sizeof(dvpNetConfig::hostAddress)};

using NetRecord = unsigned char[sizeof(dvpNetConfig)];

// Text of a field up to its first NUL, never past the field's end.
QString readField(const NetRecord &record, NetField field)
{
    return recordText(reinterpret_cast<const char *>(record) + field.offset, field.size);
}

// Writes at most size - 1 bytes of text and its NUL; the bytes behind the NUL stay as they are.
void writeField(NetRecord &record, NetField field, const QByteArray &text)
{
    const size_t length = std::min(size_t(text.size()), field.size - 1);
    std::memcpy(record + field.offset, text.constData(), length);
    record[field.offset + length] = '\0';
}

QMap<QString, QNetworkAddressEntry> hostAddressMap()
{
    QMap<QString, QNetworkAddressEntry> map;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (interface.type() == QNetworkInterface::Loopback)
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                map.insert(entry.ip().toString(), entry);
        }
    }
    return map;
}

void appendOnce(const QString &text)
{
    if (!IPList.contains(text))
        IPList.append(text);
}

// Highest address of the subnet that is neither in IPList nor answers a probe, walking down from
// two below the all-ones host part; an empty text when there is none.
QString freeCandidate(uint32_t hostSubnet, uint32_t mask)
{
    const uint32_t hostMask = ~mask;
    for (uint32_t n = hostMask - 2u;; --n) {
        const uint32_t hostPart = n & hostMask;
        if (hostPart == 0)
            return QString();
        const QString candidate = IPV4IntegerToString(hostSubnet | hostPart);
        if (!IPList.contains(candidate) && !checkIPReachable(candidate))
            return candidate;
    }
}

} // namespace

unsigned int Do3thinkCamera::AutoIPConfig()
{
    // A failed refresh may have written a count all the same; the list it would index is stale.
    uint32_t count = 0;
    if (dvpRefresh(&count) != DVP_STATUS_OK)
        count = 0;
    count = std::min(count, kMaxCameras);

    const QMap<QString, QNetworkAddressEntry> hosts = hostAddressMap();
    for (uint32_t i = 0; i < count; ++i) {
        dvpCameraInfo camera{};
        if (dvpEnum(i, &camera) != DVP_STATUS_OK)
            continue;
        NetRecord record{};
        const size_t identityLength = strnlen(camera.uniqueId, kIdentity.size - 1);
        std::memcpy(record + kIdentity.offset, camera.uniqueId, identityLength);
        if (dvpConfigEx(i, DVP_CONFIG_NET_READ, 0, record) != DVP_STATUS_OK)
            continue;

        const QString hostSide = readField(record, kHostAddress);
        appendOnce(hostSide);
        const auto host = hosts.constFind(hostSide);
        if (host == hosts.constEnd())
            continue;

        const uint32_t mask = host->netmask().toIPv4Address();
        const uint32_t hostSubnet = host->ip().toIPv4Address() & mask;
        const QString netmaskText = host->netmask().toString();
        writeField(record, kNetmask, netmaskText.toUtf8());
        const QString address = readField(record, kAddress);
        const uint32_t cameraSubnet = IPV4StringToInteger(address) & IPV4StringToInteger(netmaskText);
        if (cameraSubnet == hostSubnet && !IPList.contains(address)) {
            IPList.append(address);
            continue;
        }

        writeField(record, kMode, QByteArrayLiteral("PERSISTENT"));
        const QString candidate = freeCandidate(hostSubnet, mask);
        if (candidate.isEmpty()) {
            qInfo() << "未找到可用IP";
            continue;
        }
        IPList.append(candidate);
        writeField(record, kAddress, candidate.toUtf8());
        if (dvpConfigEx(i, DVP_CONFIG_NET_WRITE, 0, record) == DVP_STATUS_OK)
            qInfo() << "set ip config success!";
        else
            qInfo() << "set ip config fail";
    }
    return count;
}
