// Settings files: bounded reading, and the check and translation of the user's vocabulary.
#include "settingsfile.h"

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

enum class Kind { Integer, Boolean, Switch }; // Switch: true/false, or 0/1

struct Key {
    const char *names[2];  // the InitSetting name first; the second, if any, is the other one
    const char *restore;   // the name RestoreDefaultSettings reads, or nullptr
    Kind kind;
    int low, high;
    const char *meaning;
};

// The host's scales: exposure in milliseconds (the SDK's microseconds / 1000), the others from
// 0 to their full scale, mapped linearly onto each camera's range.
const Key kKeys[] = {
    {{"exposetime", "exposeTime"}, nullptr, Kind::Integer, 0, 2147483, "exposure time in ms"},
    {{"gain", "adjustPlus"}, nullptr, Kind::Integer, 0, 64, "analog gain, 0 = the camera's lowest, 64 = its highest"},
    {{"sharp", nullptr}, nullptr, Kind::Integer, 0, 100, "sharpness, 0-100 over the camera's range"},
    {{"contrast", nullptr}, nullptr, Kind::Integer, 0, 200, "contrast, 0-200 over the camera's range"},
    {{"gammma", "gamma"}, nullptr, Kind::Integer, 0, 250, "gamma, 0-250 over the camera's range"},
    {{"WDR", "isWDR"}, "isWDR", Kind::Boolean, 0, 1, "wide dynamic range"},
    {{"HMirror", "isHMirror"}, "isHMirror", Kind::Switch, 0, 1, "mirror left to right"},
    {{"VMirror", "isVMirror"}, "isVMirror", Kind::Switch, 0, 1, "mirror top to bottom"},
    {{"sysUsage", nullptr}, "sysUsage", Kind::Boolean, 0, 1, "trigger mode (software trigger source)"},
    {{"speed", nullptr}, "speed", Kind::Integer, -2147483647 - 1, 2147483647, "speed (the plug-in ignores it)"},
};

const Key *keyNamed(const QString &name)
{
    for (const Key &k : kKeys)
        for (const char *n : k.names)
            if (n && name == QLatin1String(n))
                return &k;
    return nullptr;
}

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
bool convert(const Key &key, const QJsonValue &value, QJsonValue *out)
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
        const Key *key = keyNamed(it.key());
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
        const QString name = QLatin1String(key->names[0]);
        if (checked.init.contains(name) && checked.init.value(name) != value) {
            *error = QStringLiteral("\"%1\" and \"%2\" name the same setting with different values")
                         .arg(QLatin1String(key->names[0]), QLatin1String(key->names[1]));
            return false;
        }
        checked.init[name] = value;
        if (key->restore) {
            // RestoreDefaultSettings reads the mirror keys as 1 = on.
            const bool asNumber = key->kind == Kind::Switch;
            checked.restore[QLatin1String(key->restore)] = asNumber ? QJsonValue(value.toBool() ? 1 : 0) : value;
        }
    }
    *settings = checked;
    return true;
}

QJsonObject toFileNames(const QJsonObject &init)
{
    QJsonObject file;
    for (auto it = init.constBegin(); it != init.constEnd(); ++it) {
        const Key *key = keyNamed(it.key());
        if (!key)
            continue;
        const char *name = key->names[1] ? key->names[1] : key->names[0];
        file[QLatin1String(name)] = it.value();
    }
    return file;
}

QString describeKeys()
{
    QStringList lines;
    for (const Key &k : kKeys) {
        QString names = QLatin1String(k.names[0]);
        if (k.names[1])
            names += QStringLiteral(" or ") + QLatin1String(k.names[1]);
        QString range = typeName(k.kind);
        if (k.kind == Kind::Integer && k.low == 0)
            range = QStringLiteral("%1 to %2").arg(k.low).arg(k.high);
        lines << QStringLiteral("  %1 %2; %3").arg(names + ':', -26).arg(range, QLatin1String(k.meaning));
    }
    return lines.join('\n');
}

} // namespace settingsfile
