// The configuration file: every key is known, typed and bounded; anything else is an error that
// names the key and the file.
#include "serveconfig.h"

#include "settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>

namespace serveconfig {
namespace {

// Turns the JSON configuration into a Config, refusing it at the first error. load checks the file
// and hands its bytes to parse, which sends each object through a Reader: unknown keys first, then
// types and ranges. Values start from defaults, and an absent key leaves its value alone; that is
// also how a listed camera inherits from the "defaults" object, which is therefore read before the
// list. The result is built in a local Config and copied out only when everything has passed, so a
// failed reading leaves the caller's as it was.
constexpr qint64 kMaxBytes = 1 << 20;

// Reads single keys out of JSON objects. Its checks share one contract: true when the key is
// absent or good, false once the error has been written. Chained with ||, they stop at the first
// failure, and its message is the one reported. The error string is the caller's and must outlive
// the reader.
class Reader
{
public:
    Reader(const QString &file, QString *error) : file_(file), error_(error) {}

    // Returns false so that a check can report and leave in one statement. The key comes with its
    // full place, such as cameras[1].name, to be found in a long file.
    bool fail(const QString &key, const QString &why)
    {
        *error_ = QStringLiteral("%1: key \"%2\": %3").arg(file_.isEmpty() ? QStringLiteral("(defaults)") : file_, key, why);
        return false;
    }
    // Run before the values are read, so that a misspelt key is refused instead of passing for an
    // absent one and leaving a default in force without a word.
    bool only(const QJsonObject &o, const QString &prefix, const QStringList &keys)
    {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!keys.contains(it.key()))
                return fail(prefix + it.key(), QStringLiteral("unknown key; known: %1").arg(keys.join(QStringLiteral(", "))));
        return true;
    }
    bool text(const QJsonObject &o, const QString &prefix, const QString &key, QString *out, bool nonEmpty = false)
    {
        // Absence leaves *out untouched, which keeps the default or the inherited value. A JSON
        // null is present and not a string, so it is refused.
        if (!o.contains(key))
            return true;
        if (!o.value(key).isString())
            return fail(prefix + key, QStringLiteral("must be a string"));
        *out = o.value(key).toString();
        if (nonEmpty && out->isEmpty())
            return fail(prefix + key, QStringLiteral("must not be empty"));
        return true;
    }
    bool boolean(const QJsonObject &o, const QString &prefix, const QString &key, bool *out)
    {
        if (!o.contains(key))
            return true;
        if (!o.value(key).isBool())
            return fail(prefix + key, QStringLiteral("must be true or false"));
        *out = o.value(key).toBool();
        return true;
    }
    bool whole(const QJsonObject &o, const QString &prefix, const QString &key, int low, int high, int *out)
    {
        if (!o.contains(key))
            return true;
        const double v = o.value(key).toDouble(std::nan(""));
        // The range is checked before the conversion to int, which is undefined for a double that
        // does not fit. 8554.5 differs from its floor and is refused, while 8554.0 passes as 8554.
        if (!o.value(key).isDouble() || v != std::floor(v) || v < low || v > high)
            return fail(prefix + key, QStringLiteral("must be a whole number from %1 to %2").arg(low).arg(high));
        *out = int(v);
        return true;
    }
    bool h264(const QJsonObject &o, const QString &prefix, H264 *out)
    {
        static const QStringList presets = {QStringLiteral("ultrafast"), QStringLiteral("superfast"),
                                            QStringLiteral("veryfast"), QStringLiteral("faster"),
                                            QStringLiteral("fast"), QStringLiteral("medium")};
        // Each key given replaces only its own value in *out. With keyInterval 50 in the defaults
        // and {"bitrate": 4000} on a camera, that camera ends with both.
        if (!only(o, prefix, {QStringLiteral("bitrate"), QStringLiteral("keyInterval"), QStringLiteral("speedPreset")})
            || !whole(o, prefix, QStringLiteral("bitrate"), 100, 100000, &out->bitrateKbps)
            || !whole(o, prefix, QStringLiteral("keyInterval"), 1, 1000, &out->keyInterval)
            || !text(o, prefix, QStringLiteral("speedPreset"), &out->speedPreset))
            return false;
        // Checked on the resulting value, whether it was given here or inherited.
        if (!presets.contains(out->speedPreset))
            return fail(prefix + QStringLiteral("speedPreset"), QStringLiteral("must be one of %1").arg(presets.join(QStringLiteral(", "))));
        return true;
    }
    // The keys a camera and the defaults share.
    bool cameraKeys(const QJsonObject &o, const QString &prefix, Camera *c)
    {
        if (!boolean(o, prefix, QStringLiteral("color"), &c->color)
            || !text(o, prefix, QStringLiteral("settings"), &c->settings)
            || !whole(o, prefix, QStringLiteral("reconnectTimeout"), 0, 86400, &c->reconnectTimeout)
            || !boolean(o, prefix, QStringLiteral("lossless"), &c->lossless))
            return false;
        // Read last, because the object form returns straight from here: a key read below this
        // block would be skipped whenever h264 is an object.
        if (o.contains(QStringLiteral("h264"))) {
            const QJsonValue v = o.value(QStringLiteral("h264"));
            if (v.isBool())
                c->h264 = v.toBool();
            else if (v.isObject())
                return h264(v.toObject(), prefix + QStringLiteral("h264."), &c->h264Settings);
            else
                return fail(prefix + QStringLiteral("h264"), QStringLiteral("must be true, false or an object"));
        }
        return true;
    }
    // A settings file, relative to the configuration's directory, checked now; what it holds is
    // kept, so that a reload sees a file changed under the same name.
    bool settingsFile(const QString &key, Camera *camera)
    {
        QString *path = &camera->settings;
        // The camera may be a copy of the defaults and carry their document. It is dropped first,
        // so that an empty path, which overrides a default settings file with none, leaves no old
        // content behind.
        camera->settingsDocument = QJsonObject();
        if (path->isEmpty())
            return true;
        // Made absolute in place, so the path no longer depends on the working directory.
        if (QFileInfo(*path).isRelative() && !file_.isEmpty())
            *path = QFileInfo(file_).absoluteDir().absoluteFilePath(*path);
        QJsonObject document;
        settingsfile::Settings checked;
        QString why;
        // Both steps must pass: the file is read as a document, then its content is checked. The
        // checked form is not kept, only the document.
        if (!settingsfile::read(*path, &document, &why) || !settingsfile::check(document, &checked, &why))
            return fail(key, QStringLiteral("settings file %1: %2").arg(*path, why));
        camera->settingsDocument = document;
        return true;
    }

private:
    QString file_;
    QString *error_;
};

} // namespace

bool isAddress(const QString &text)
{
    // As the listening sockets' parser (GLib's) reads it, and nothing looser: QHostAddress also
    // takes forms such as "127.1" or " ::1" that GLib refuses.
    const QByteArray bytes = text.toUtf8();
    // Large enough for either family, 4 bytes for IPv4 and 16 for IPv6. Only the return value of
    // inet_pton matters here.
    unsigned char binary[sizeof(in6_addr)];
    // A NUL inside the text would end the C string early, and the part before it could pass as an
    // address on its own, so it is refused first.
    return !bytes.contains('\0') && (inet_pton(AF_INET, bytes.constData(), binary) == 1
                                     || inet_pton(AF_INET6, bytes.constData(), binary) == 1);
}

QString addressRule()
{
    return QStringLiteral("must be an IPv4 or IPv6 address, such as 127.0.0.1 or ::1 (not a host name)");
}

bool parse(const QByteArray &json, const QString &path, Config *config, QString *error)
{
    Reader r(path, error);
    // Everything is gathered here, and *config is written only at the end.
    Config c;
    c.path = path;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: not JSON: %2 at byte %3").arg(path, parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("%1: not a JSON object").arg(path);
        return false;
    }
    const QJsonObject o = document.object();
    const QString none;
    if (!r.only(o, none, {QStringLiteral("address"), QStringLiteral("rtspPort"), QStringLiteral("httpPort"),
                          QStringLiteral("credentials"), QStringLiteral("simulator"), QStringLiteral("sdk"),
                          QStringLiteral("cameraPlugin"), QStringLiteral("cameras"), QStringLiteral("defaults")})
        || !r.text(o, none, QStringLiteral("address"), &c.address, true)
        || !r.whole(o, none, QStringLiteral("rtspPort"), 0, 65535, &c.rtspPort)
        || !r.whole(o, none, QStringLiteral("httpPort"), 0, 65535, &c.httpPort)
        || !r.text(o, none, QStringLiteral("credentials"), &c.credentials)
        || !r.boolean(o, none, QStringLiteral("simulator"), &c.simulator)
        || !r.text(o, none, QStringLiteral("sdk"), &c.sdk)
        || !r.text(o, none, QStringLiteral("cameraPlugin"), &c.cameraPlugin))
        return false;
    // Tests the final value, so the default goes through the same rule when the key is absent.
    if (!isAddress(c.address))
        return r.fail(QStringLiteral("address"), addressRule());
    // Two zeros are allowed, since each asks for a free port; two equal fixed ports could not both
    // be opened on one address.
    if (c.rtspPort != 0 && c.rtspPort == c.httpPort)
        return r.fail(QStringLiteral("httpPort"), QStringLiteral("must differ from rtspPort"));
    const QString base = path.isEmpty() ? QString() : QFileInfo(path).absoluteDir().path();
    // Resolves a path against the configuration's directory: "users" in /etc/do3think/serve.json
    // becomes /etc/do3think/users. An empty path stays empty, so it still means "not set", and
    // without a configuration path nothing is changed.
    auto relative = [&base](QString *p) {
        if (!p->isEmpty() && QFileInfo(*p).isRelative() && !base.isEmpty())
            *p = QDir(base).absoluteFilePath(*p);
    };
    relative(&c.credentials);
    relative(&c.sdk);
    relative(&c.cameraPlugin);

    if (o.contains(QStringLiteral("defaults"))) {
        if (!o.value(QStringLiteral("defaults")).isObject())
            return r.fail(QStringLiteral("defaults"), QStringLiteral("must be an object"));
        const QJsonObject d = o.value(QStringLiteral("defaults")).toObject();
        const QString prefix = QStringLiteral("defaults.");
        // The defaults' settings file is read once here; cameras without a settings key of their
        // own take its path and document by copy.
        if (!r.only(d, prefix, {QStringLiteral("color"), QStringLiteral("settings"), QStringLiteral("reconnectTimeout"),
                                QStringLiteral("h264"), QStringLiteral("lossless")})
            || !r.cameraKeys(d, prefix, &c.defaults) || !r.settingsFile(prefix + QStringLiteral("settings"), &c.defaults))
            return false;
    }
    const QJsonValue cameras = o.value(QStringLiteral("cameras"));
    // An absent key and "all" mean the same. A JSON null is neither undefined nor a list, and ends
    // in the refusal below.
    if (cameras.isUndefined() || cameras == QJsonValue(QStringLiteral("all"))) {
        c.allCameras = true;
    } else if (cameras.isArray()) {
        c.allCameras = false;
        QSet<QString> names;
        QHash<QString, QString> served; // camera -> the name it is served under
        const QJsonArray list = cameras.toArray();
        for (int i = 0; i < list.size(); ++i) {
            const QString prefix = QStringLiteral("cameras[%1].").arg(i);
            // chopped(1) takes off the prefix's final dot, so the message names cameras[0] and not
            // "cameras[0].".
            if (!list.at(i).isObject())
                return r.fail(prefix.chopped(1), QStringLiteral("must be an object with at least \"camera\""));
            const QJsonObject e = list.at(i).toObject();
            // Starts from the defaults as already read, so this entry's keys need only override
            // what they name.
            Camera camera = c.defaults;
            if (!r.only(e, prefix, {QStringLiteral("camera"), QStringLiteral("name"), QStringLiteral("color"),
                                    QStringLiteral("settings"), QStringLiteral("reconnectTimeout"), QStringLiteral("h264"),
                                    QStringLiteral("lossless")}))
                return false;
            if (!e.contains(QStringLiteral("camera")))
                return r.fail(prefix + QStringLiteral("camera"), QStringLiteral("is missing: the camera's name, as discovery gives it"));
            // Only an entry with its own key needs its file read; an inherited one was made
            // absolute and checked with the defaults. An own empty string counts as well, and
            // clears the inherited document.
            const bool ownSettings = e.contains(QStringLiteral("settings"));
            if (!r.text(e, prefix, QStringLiteral("camera"), &camera.camera, true) || !r.cameraKeys(e, prefix, &camera)
                || (ownSettings && !r.settingsFile(prefix + QStringLiteral("settings"), &camera)))
                return false;
            // Set once the camera key has been read, so that an entry without a name is served
            // under the camera's.
            camera.name = camera.camera;
            if (!r.text(e, prefix, QStringLiteral("name"), &camera.name, true))
                return false;
            // Compares the names in effect, defaulted ones included: after {camera A, name B}, a
            // plain {camera B} is refused, because it would be served as B too.
            if (names.contains(camera.name))
                return r.fail(prefix + QStringLiteral("name"), QStringLiteral("\"%1\" is the name of another camera here").arg(camera.name));
            names.insert(camera.name);
            // The element opens its camera for itself: a second open of the same camera fails for
            // as long as the first holds it.
            if (served.contains(camera.camera))
                return r.fail(prefix + QStringLiteral("camera"),
                              QStringLiteral("\"%1\" is already served here as \"%2\": a camera opens once, so it can "
                                             "have one name only")
                                  .arg(camera.camera, served.value(camera.camera)));
            served.insert(camera.camera, camera.name);
            // Looks at the values after inheritance, so the entry may itself turn off only one of
            // the two, with the other already off in the defaults.
            if (!camera.h264 && !camera.lossless)
                return r.fail(prefix + QStringLiteral("lossless"), QStringLiteral("a camera needs at least one of h264 and lossless"));
            c.cameras.push_back(camera);
        }
    } else {
        return r.fail(QStringLiteral("cameras"), QStringLiteral("must be \"all\" or a list of cameras"));
    }
    *config = c;
    return true;
}

// Checks that the path is an existing regular file of bounded size before opening it, so that each
// of these refusals has its own message.
bool load(const QString &path, Config *config, QString *error)
{
    QFile file(path);
    QFileInfo info(path);
    if (!info.exists()) {
        *error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    if (!info.isFile()) {
        *error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    if (info.size() > kMaxBytes) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxBytes);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // The read has a limit of its own, so a file that grows after the size check cannot fill the
    // memory. The absolute path becomes the base for the relative paths inside the file and the
    // name used in errors.
    return parse(file.read(kMaxBytes + 1), QFileInfo(path).absoluteFilePath(), config, error);
}

} // namespace serveconfig
