// Settings files: bounded reading, and the check and translation of the user's vocabulary.
#include "settingsfile.h"

#include "hostvocabulary.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace settingsfile {

namespace {

using hostvocabulary::Entry;
using hostvocabulary::Kind;

QString typeName(Kind kind)
{
    switch (kind) {
    case Kind::Integer: return QStringLiteral("a whole number");
    case Kind::Boolean: return QStringLiteral("true or false");
    case Kind::Switch: return QStringLiteral("true, false, 0 or 1");
    }
    return QString();
}

// The value as the plug-in's own reading would take it: a JSON integer, or a boolean.
bool convert(const Entry &key, const QJsonValue &value, QJsonValue *out)
{
    if (key.kind == Kind::Integer || (key.kind == Kind::Switch && value.isDouble())) {
        if (!value.isDouble())
            return false;
        const double d = value.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || d < key.low || d > key.high)
            return false;
        *out = key.kind == Kind::Switch ? QJsonValue(d == 1) : QJsonValue(int(d));
        return true;
    }
    if (!value.isBool())
        return false;
    *out = value;
    return true;
}

} // namespace

bool read(const QString &path, QJsonObject *document, QString *error)
{
    auto failed = [&](const QString &why) {
        *error = QStringLiteral("settings file %1: %2").arg(path, why);
        return false;
    };
    // O_NONBLOCK: a FIFO must not hold the tool before it can be told apart from a file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(file.errorString());
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return failed(QStringLiteral("not a regular file"));
    if (info.st_size > kMaxBytes)
        return failed(QStringLiteral("larger than %1 KiB").arg(kMaxBytes / 1024));
    const QByteArray text = file.read(kMaxBytes + 1);
    if (text.size() > kMaxBytes)
        return failed(QStringLiteral("larger than %1 KiB").arg(kMaxBytes / 1024));
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError)
        return failed(QStringLiteral("%1 at offset %2").arg(parse.errorString()).arg(parse.offset));
    if (!doc.isObject())
        return failed(QStringLiteral("the document must be a JSON object"));
    *document = doc.object();
    return true;
}

bool check(const QJsonObject &document, Settings *settings, QString *error)
{
    Settings checked;
    for (auto it = document.constBegin(); it != document.constEnd(); ++it) {
        const Entry *key = hostvocabulary::entryNamed(it.key());
        if (!key) {
            *error = QStringLiteral("unknown key \"%1\" (known keys: see --help)").arg(it.key());
            return false;
        }
        QJsonValue value;
        if (!convert(*key, it.value(), &value)) {
            *error = QStringLiteral("\"%1\" must be %2").arg(it.key(), typeName(key->kind));
            if (key->kind == Kind::Integer)
                *error += QStringLiteral(" from %1 to %2").arg(key->low).arg(key->high);
            return false;
        }
        const QString name = QLatin1String(key->initName);
        if (checked.init.contains(name) && checked.init.value(name) != value) {
            *error = QStringLiteral("\"%1\" and \"%2\" name the same setting with different values")
                         .arg(QLatin1String(key->initName), QLatin1String(key->otherName));
            return false;
        }
        checked.init[name] = value;
        if (key->readByReset()) {
            // RestoreDefaultSettings reads the mirror keys as 1 = on.
            const bool asNumber = key->kind == Kind::Switch;
            checked.restore[QLatin1String(key->fileName())] = asNumber ? QJsonValue(value.toBool() ? 1 : 0) : value;
        }
    }
    *settings = checked;
    return true;
}

QJsonObject toFileNames(const QJsonObject &init)
{
    QJsonObject file;
    for (auto it = init.constBegin(); it != init.constEnd(); ++it) {
        if (const Entry *key = hostvocabulary::entryNamed(it.key()))
            file[QLatin1String(key->fileName())] = it.value();
    }
    return file;
}

QString describeKeys()
{
    QStringList lines;
    for (const Entry &k : hostvocabulary::entries()) {
        QString names = QLatin1String(k.initName);
        if (k.otherName)
            names += QStringLiteral(" or ") + QLatin1String(k.otherName);
        QString range = typeName(k.kind);
        if (k.kind == Kind::Integer && k.low == 0)
            range = QStringLiteral("%1 to %2").arg(k.low).arg(k.high);
        lines << QStringLiteral("  %1 %2; %3").arg(names + ':', -26).arg(range, QLatin1String(k.meaning));
    }
    return lines.join('\n');
}

} // namespace settingsfile
