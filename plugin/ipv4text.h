// IPv4 addresses between dotted text and 32-bit values with the first octet in the top byte,
// the layout of QHostAddress::toIPv4Address.
#ifndef IPV4TEXT_H
#define IPV4TEXT_H

#include <QString>

// 0 unless the text has exactly four "."-separated parts. Parts convert with QString::toInt
// (0 when they do not) and are not masked: each is taken as a 32-bit two's complement value,
// shifted into place and combined by OR.
unsigned int IPV4StringToInteger(const QString &text);
QString IPV4IntegerToString(unsigned int value);

#endif
