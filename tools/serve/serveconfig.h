// do3think-serve's configuration: the JSON file (README.md beside this file has the format),
// checked whole before anything starts, so that a mistake names its key and file.
#ifndef SERVECONFIG_H
#define SERVECONFIG_H

#include <QJsonObject>
#include <QString>
#include <QVector>

namespace serveconfig {

constexpr const char *kDefaultPath = "/etc/do3think/serve.json";

struct H264 {
    int bitrateKbps = 4000;
    int keyInterval = 20; // frames between key frames: a second at the plug-in's 20 fps
    QString speedPreset = QStringLiteral("veryfast");
    bool operator==(const H264 &o) const
    {
        return bitrateKbps == o.bitrateKbps && keyInterval == o.keyInterval && speedPreset == o.speedPreset;
    }
};

struct Camera {
    QString camera;        // the camera's name as discovery gives it
    QString name;          // the name in URLs; the camera's name by default
    bool color = true;
    QString settings;      // a settings file, checked as camhost checks it; empty: none
    QJsonObject settingsDocument; // what it held when read: a file changed in place is a change
    int reconnectTimeout = 0; // seconds; 0 keeps trying for ever
    bool h264 = true;
    bool lossless = true;
    H264 h264Settings;
    bool operator==(const Camera &o) const
    {
        return camera == o.camera && name == o.name && color == o.color && settings == o.settings
               && settingsDocument == o.settingsDocument
               && reconnectTimeout == o.reconnectTimeout && h264 == o.h264 && lossless == o.lossless
               && h264Settings == o.h264Settings;
    }
};

struct Config {
    QString path;          // where it came from; empty for the built-in defaults
    QString address = QStringLiteral("127.0.0.1");
    int rtspPort = 8554;
    int httpPort = 8080;
    QString credentials;   // a file of user:password lines; empty: no authentication
    bool simulator = false;
    QString sdk;
    QString cameraPlugin;
    bool allCameras = true; // "cameras": "all", or absent
    Camera defaults;       // for every camera found when allCameras
    QVector<Camera> cameras;
};

// Whether `text` is an address to listen on (IPv4 or IPv6, no host name); the rule in words, for
// the configuration's key and the command line's option alike.
bool isAddress(const QString &text);
QString addressRule();

// Reads and checks the file; on failure `error` names the file and the key.
bool load(const QString &path, Config *config, QString *error);
// Checks a document already read (for tests and the defaults); `path` only names it in errors.
bool parse(const QByteArray &json, const QString &path, Config *config, QString *error);

} // namespace serveconfig

#endif
