// The simulated network camera's link, through the ip tool.
#include "netlink.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>

namespace camsim {
namespace netlink {

namespace {

// Runs ip with the arguments; its standard output, or false when it fails.
bool runIp(const QStringList &arguments, QByteArray *output = nullptr)
{
    // Tries the search path first, then two fixed places. Only a program that does not start leads
    // to the next one; once ip runs, its result is final.
    for (const char *program : {"ip", "/usr/sbin/ip", "/sbin/ip"}) {
        QProcess ip;
        ip.start(QString::fromLatin1(program), arguments);
        if (!ip.waitForStarted(5000))
            continue;
        if (!ip.waitForFinished(10000)) {
            ip.kill();
            // Waits without limit for the killed process to end, so that ip is not destroyed while
            // its process still runs.
            ip.waitForFinished(-1);
            return false;
        }
        // Filled even when ip fails, so the caller must check the result before using it.
        if (output)
            *output = ip.readAllStandardOutput();
        return ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    }
    return false;
}

// Dotted decimal IPv4 text: four parts of 0 to 255 and nothing else.
bool parseIpv4(const std::string &text, uint32_t *value)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"))
            .match(QString::fromStdString(text));
    if (!m.hasMatch())
        return false;
    uint32_t v = 0;
    for (int i = 1; i <= 4; ++i) {
        const int part = m.captured(i).toInt();
        if (part > 255)
            return false;
        v = v << 8 | uint32_t(part);
    }
    *value = v;
    return true;
}

QString ipv4Text(uint32_t v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255);
}

} // namespace

bool validName(const std::string &name)
{
    // The names become arguments of ip, where a leading '-' would read as an option. The pattern
    // requires at least one character, so name[0] is looked at only when it exists.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return allowed.match(QString::fromStdString(name)).hasMatch() && name[0] != '-';
}

bool currentAddress(const std::string &ns, const std::string &interface, std::string *address, int *prefix)
{
    if (!validName(ns) || !validName(interface))
        return false;
    QByteArray text;
    if (!runIp({"-n", QString::fromStdString(ns), "-4", "-o", "addr", "show", "dev", QString::fromStdString(interface)},
               &text))
        return false;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("inet (\\d+\\.\\d+\\.\\d+\\.\\d+)/(\\d+)")).match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return false;
    *address = m.captured(1).toStdString();
    *prefix = m.captured(2).toInt();
    return true;
}

bool assign(const std::string &ns, const std::string &interface, const std::string &address, int prefix)
{
    uint32_t ipv4 = 0;
    // Everything is checked before the flush below, so bad input leaves the interface's address in
    // place.
    if (!validName(ns) || !validName(interface) || prefix < 1 || prefix > 32 || !parseIpv4(address, &ipv4))
        return false;
    const QString n = QString::fromStdString(ns), dev = QString::fromStdString(interface);
    return runIp({"-n", n, "-4", "addr", "flush", "dev", dev})
           && runIp({"-n", n, "addr", "add", QStringLiteral("%1/%2").arg(ipv4Text(ipv4)).arg(prefix), "dev", dev});
}

int prefixOf(const std::string &netmask)
{
    uint32_t bits = 0;
    if (!parseIpv4(netmask, &bits))
        return -1;
    int prefix = 0;
    // Counts the leading one bits, 24 for 255.255.255.0. The bound stops the shift before it
    // reaches 32.
    while (prefix < 32 && (bits & (0x80000000u >> prefix)))
        ++prefix;
    const uint32_t expected = prefix == 0 ? 0u : ~uint32_t(0) << (32 - prefix);
    return bits == expected && prefix > 0 ? prefix : -1;
}

std::string netmaskOf(int prefix)
{
    // Also keeps the shift within 0 to 31. A prefix of 20 shifts by 12 and gives 255.255.240.0.
    if (prefix < 1 || prefix > 32)
        return std::string();
    return ipv4Text(~uint32_t(0) << (32 - prefix)).toStdString();
}

} // namespace netlink
} // namespace camsim
