// The credentials file of basic authentication: "user:password" lines. Refused when anyone but
// its owner and group may read it, since the passwords are in it as they are.
#ifndef CREDENTIALS_H
#define CREDENTIALS_H

#include <QByteArray>
#include <QString>
#include <QVector>

struct Credential {
    QByteArray user;
    QByteArray password;
};

namespace credentials {
// A file larger than this is refused with its size named; so is a line holding a NUL byte.
constexpr qint64 kMaxBytes = 1 << 20;
bool load(const QString &path, QVector<Credential> *out, QString *error);
// Constant-time comparison, so that the time of a refusal tells nothing of the password.
bool matches(const QVector<Credential> &list, const QByteArray &user, const QByteArray &password);
} // namespace credentials

#endif
