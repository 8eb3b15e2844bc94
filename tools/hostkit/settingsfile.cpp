// Settings files: bounded reading, and the check and translation of the user's vocabulary.
#include "settingsfile.h"

#include "hostmessages.h"
#include "hostvocabulary.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMap>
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

// Worded to follow "must be" in the errors of check(); describeValues() shows the same words in
// the help.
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
    // A switch written as a number takes the integer path, bounds included, and leaves it as a
    // boolean: 1 becomes true. A switch written as true or false skips to the boolean test below.
    if (key.kind == Kind::Integer || (key.kind == Kind::Switch && value.isDouble())) {
        if (!value.isDouble())
            return false;
        const double d = value.toDouble();
        // 10.0 passes as 10, while 10.5 is refused. The range test has to come before int(d),
        // because converting a double that an int cannot hold is undefined.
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

// Opens first and then examines the descriptor, so the file that is checked is the file that is
// read, even if the path is replaced meanwhile. `document` is written only on success.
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
    // Once this succeeds the QFile owns the descriptor, and the failures further down return
    // without closing it. If it fails, the descriptor is still ours to close.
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
    // Asks for one byte over the limit, because the size from fstat may be out of date: a file
    // that grew since then, or one that reports 0 as those in /proc do, is still caught.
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

// `quote` around the key: settings files name keys as JSON does, command lines as shells do.
QString unknownKey(const QString &key, QChar quote = '"')
{
    // An empty `near` selects the message that points to --help instead of a suggestion.
    const QString near = hostmessages::nearestOption(key, hostvocabulary::allNames());
    const QString quoted = quote + key + quote;
    return near.isEmpty() ? QStringLiteral("unknown key %1 (known keys: see --help)").arg(quoted)
                          : QStringLiteral("unknown key %1; did you mean %2?").arg(quoted, near);
}

// Gathers everything in `checked` and assigns it at the end, so a refused document leaves the
// caller's settings as they were.
bool check(const QJsonObject &document, Settings *settings, QString *error)
{
    Settings checked;
    QMap<QString, QString> givenAs; // InitSetting's name to the key the document gave it under
    for (auto it = document.constBegin(); it != document.constEnd(); ++it) {
        const Entry *key = hostvocabulary::entryNamed(it.key());
        if (!key) {
            *error = unknownKey(it.key());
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
        // Compares converted values, so a switch given as 1 under one name and true under another
        // agrees, while 1 and false conflict.
        if (checked.init.contains(name) && checked.init.value(name) != value) {
            *error = QStringLiteral("\"%1\" and \"%2\" name the same setting with different values")
                         .arg(givenAs.value(name), it.key());
            return false;
        }
        givenAs[name] = it.key();
        checked.init[name] = value;
        if (key->readByReset()) {
            // RestoreDefaultSettings reads the mirror keys as 1 = on.
            const bool asNumber = key->kind == Kind::Switch;
            // `restore` goes by the file name of a key, where `init` goes by its initName.
            checked.restore[QLatin1String(key->fileName())] = asNumber ? QJsonValue(value.toBool() ? 1 : 0) : value;
        }
    }
    *settings = checked;
    return true;
}

// Values pass through unchanged; a key the vocabulary does not know is dropped without an error.
QJsonObject toFileNames(const QJsonObject &init)
{
    QJsonObject file;
    for (auto it = init.constBegin(); it != init.constEnd(); ++it) {
        if (const Entry *key = hostvocabulary::entryNamed(it.key()))
            file[QLatin1String(key->fileName())] = it.value();
    }
    return file;
}

// Only places the value in the document; its type and range are judged when load() runs check()
// afterwards. Removing every name of the key first keeps a file's value under another name from
// conflicting with the new one, and lets the last of several assignments win.
bool assign(const QString &key, const QString &text, QJsonObject *document, QString *error)
{
    const Entry *e = hostvocabulary::entryNamed(key);
    if (!e) {
        *error = unknownKey(key, '\'');
        return false;
    }
    // In place of the file's value under any of the key's names.
    for (const QString &name : hostvocabulary::namesOf(*e))
        document->remove(name);
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    QJsonValue value(text);
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        value = QJsonValue(text == QLatin1String("true"));
    else if (isNumber && std::isfinite(number))
        value = QJsonValue(number);
    (*document)[key] = value;
    return true;
}

// Applies the assignments on top of the file's document. `usage` is set only for an argument
// without a proper KEY=VALUE form; an unknown key or a bad value leaves it false. With neither a
// path nor assignments, `settings` is not touched.
bool load(const QString &path, const QStringList &assignments, Settings *settings, QString *error, bool *usage)
{
    *usage = false;
    QJsonObject document;
    if (!path.isEmpty()) {
        if (!read(path, &document, error))
            return false;
        // Checked before the assignments are merged, so that the error names the file. A bad value
        // in the file is therefore refused even when an assignment would replace it.
        if (!check(document, settings, error)) {
            *error = QStringLiteral("settings file %1: %2").arg(path, *error);
            return false;
        }
    }
    for (const QString &assignment : assignments) {
        const int equals = assignment.indexOf('=');
        // Covers both a missing '=' (-1) and an empty key (0). Only the first '=' splits, so
        // "a=b=c" gives the key "a" and the text "b=c".
        if (equals <= 0) {
            *usage = true;
            *error = QStringLiteral("--set needs KEY=VALUE, as in --set exposure=10; not '%1'").arg(assignment);
            return false;
        }
        if (!assign(assignment.left(equals), assignment.mid(equals + 1), &document, error)) {
            *error = QStringLiteral("--set: %1").arg(*error);
            return false;
        }
    }
    // The file's own values have already passed, so a failure here comes from an assignment. The
    // merged result replaces the settings taken from the file alone.
    if (!assignments.isEmpty() && !check(document, settings, error)) {
        *error = QStringLiteral("--set: %1").arg(*error);
        return false;
    }
    return true;
}

QString describeKeys()
{
    QStringList lines;
    for (const Entry &k : hostvocabulary::entries()) {
        const QString names = hostvocabulary::namesOf(k).join(QStringLiteral(" or "));
        // The negative width pads the names on the right to 40 characters, which lines up the next
        // column; longer names are not cut.
        lines << QStringLiteral("  %1 %2; %3").arg(names + ':', -40).arg(describeValues(k), QLatin1String(k.meaning));
    }
    return lines.join('\n');
}

QString describeValues(const Entry &key)
{
    // With bounds of 0 and 100 this gives "0 to 100". An integer with another lower bound is
    // described only as "a whole number", and its range appears in the error from check().
    if (key.kind == Kind::Integer && key.low == 0)
        return QStringLiteral("%1 to %2").arg(key.low).arg(key.high);
    return typeName(key.kind);
}

} // namespace settingsfile
