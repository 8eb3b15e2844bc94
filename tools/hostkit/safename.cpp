// Safe file name components.
#include "safename.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace safename {

QString component(const QString &name)
{
    constexpr int kMaxLength = 64;
    QString safe;
    // Works on UTF-16 units, so a character beyond the basic plane, held as two surrogates,
    // becomes two '_'.
    for (const QChar c : name)
        safe += (c.isLetterOrNumber() && c.unicode() >= 0x20) || c == '-' || c == '_' ? c : QChar('_');
    if (safe.size() > kMaxLength)
        safe.truncate(kMaxLength);
    if (safe == name && !safe.isEmpty())
        return safe;
    // Hashes the original, since "a b" and "a.b" both turn into "a_b". The suffix comes after the
    // cut, so a changed name can reach 73 characters.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    if (safe.isEmpty())
        safe = QStringLiteral("camera");
    return safe + '-' + QString::fromLatin1(hash);
}

} // namespace safename
