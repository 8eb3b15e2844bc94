// IPv4 address text conversion.
#include "ipv4text.h"

#include <QStringList>

unsigned int IPV4StringToInteger(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 4)
        return 0;
    unsigned int value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto part = static_cast<unsigned int>(parts.at(i).toInt(nullptr, 10));
        value |= part << (8 * (3 - i));
    }
    return value;
}

QString IPV4IntegerToString(unsigned int value)
{
    // The top octet needs no mask: the unsigned shift leaves only its 8 bits.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 255)
        .arg((value >> 8) & 255)
        .arg(value & 255);
}
