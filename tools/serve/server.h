// do3think-serve's server: every configured camera as a CameraFeed, its encodings on RTSP
// mount points (GStreamer's RTSP server), and the read-only status over HTTP (libsoup), all on
// the GLib main loop of the calling thread.
#ifndef SERVER_H
#define SERVER_H

#include "camerafeed.h"
#include "credentials.h"
#include "serveconfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <chrono>
#include <map>
#include <memory>

// The lossless stream's RTP packet size: it goes over TCP only (interleaved, up to 65535 bytes a
// packet), and the RTSP server's cost of sending is mostly per packet: about 16 lines of 1280
// pixels a packet rather than 1400 bytes.
constexpr unsigned kLosslessMtu = 64000;

typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GstRTSPMediaFactory GstRTSPMediaFactory;
typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
namespace clientguard {
class RtspGuard;
class HttpListener;
}

class Server
{
public:
    Server();
    ~Server(); // closes every camera
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Loads the credentials, binds both ports and starts the cameras; false with a reason.
    bool start(const serveconfig::Config &config, QString *error);
    // A new configuration: cameras added, removed or changed; the others are not touched. The
    // address, ports and credentials stay as they were started (a restart changes them).
    bool reload(const serveconfig::Config &config, QString *error);
    // Closes every camera at once, each on a thread of its own, and waits for them.
    void stop();

    int rtspPort() const { return rtspPort_; }
    int httpPort() const { return httpPort_; }
    // `host` in place of the listening address (the host a client reached, when listening on
    // every address).
    QString rtspUrl(const QString &name, Encoding e, const QString &host = QString()) const;
    QStringList cameraNames() const;

private:
    struct Served {
        std::shared_ptr<CameraFeed> feed;
        GstRTSPMediaFactory *factories[kEncodings] = {nullptr, nullptr};
        QString paths[kEncodings];
        QByteArray png;  // the latest snapshot encoded, and when
        std::chrono::steady_clock::time_point pngAt{};
        QDateTime pngFrameTime; // when its frame came, by the wall clock
    };
    bool wanted(const serveconfig::Config &config, QVector<serveconfig::Camera> *cameras, QString *error);
    bool add(const serveconfig::Camera &camera, QString *error);
    void remove(const QString &name);
    void endSessions(const CameraFeed *feed, GObject *media = nullptr);
    static void onRequest(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *, gpointer self);
    void answer(SoupServerMessage *message, const QString &path);
    QByteArray snapshot(Served &served);

    serveconfig::Config config_;
    SourceOptions source_;
    QVector<Credential> credentials_;
    GstRTSPServer *rtsp_ = nullptr;
    guint rtspSource_ = 0;
    std::unique_ptr<clientguard::RtspGuard> rtspGuard_;
    SoupServer *http_ = nullptr;
    std::unique_ptr<clientguard::HttpListener> httpListener_;
    guint tick_ = 0;
    int rtspPort_ = 0, httpPort_ = 0;
    std::map<QString, std::unique_ptr<Served>> served_; // by name; main thread only
};

#endif
