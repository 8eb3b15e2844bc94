// What one client may make the server hold, on both protocols: every RTSP request of every
// connection authenticated, a bound on the bytes of one RTSP request and on the connections of
// one address, and an HTTP listener that keeps accepting through a shortage of descriptors.
#ifndef CLIENTGUARD_H
#define CLIENTGUARD_H

#include <glib.h>

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <memory>

typedef struct _GstRTSPAuth GstRTSPAuth;
typedef struct _GstRTSPClient GstRTSPClient;
typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GstRTSPSessionPool GstRTSPSessionPool;
typedef struct _GSocket GSocket;
typedef struct _GSource GSource;
typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace clientguard {

// The bytes an RTSP connection may send between two answers of the server: a request's header
// lines and its body together (clients send a few hundred).
constexpr unsigned kRtspRequestBytes = 64 * 1024;
// A request's body (GET_PARAMETER and SET_PARAMETER carry a few names).
constexpr unsigned kRtspBodyBytes = 16 * 1024;
// Connections one address may hold open, on each protocol.
constexpr int kConnectionsPerAddress = 32;
// An HTTP connection that sends or takes nothing for this long is closed.
constexpr unsigned kHttpIdleSeconds = 20;

// Basic authentication that every request of every connection passes, not only those that name
// a mount point: a session's id alone does not pause, tear down or keep alive someone's stream.
GstRTSPAuth *newAuth();

// Watches the RTSP server's connections: one that sends more than a request's worth without an
// answer is closed, as is one over its address's share.
class RtspGuard
{
public:
    explicit RtspGuard(GstRTSPServer *server);
    ~RtspGuard();
    RtspGuard(const RtspGuard &) = delete;
    RtspGuard &operator=(const RtspGuard &) = delete;

private:
    struct Connection {
        QByteArray address;
        GSocket *socket = nullptr; // the client's, referenced while it is watched
        quint64 answered = 0;      // bytes read when the server last answered
        gint64 touched = 0;        // its sessions' latest expiry, when last looked at
    };
    static void onConnected(GstRTSPServer *, GstRTSPClient *client, gpointer self);
    void forget(GstRTSPClient *client);
    void check();

    GstRTSPServer *server_;
    GstRTSPSessionPool *unauthenticated_; // empty: where a connection without credentials looks
    gulong connected_ = 0;
    guint tick_ = 0;
    // Connections arrive on the main thread and close and answer on the clients' thread (the
    // server's thread pool): both maps under the lock.
    std::mutex lock_;
    std::map<GstRTSPClient *, Connection> connections_;
    std::map<QByteArray, int> perAddress_;
};

// Accepts HTTP connections for a SoupServer: at most kConnectionsPerAddress an address, idle
// ones closed, and at a shortage of descriptors it waits and accepts again.
class HttpListener
{
public:
    HttpListener() = default;
    ~HttpListener();
    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    bool listen(SoupServer *server, const QString &address, int port, QString *error);
    int port() const { return port_; }

private:
    void arm();
    bool accept();

    SoupServer *server_ = nullptr;
    GSocket *socket_ = nullptr;
    GSource *source_ = nullptr;
    guint retry_ = 0;
    int port_ = 0;
    // Shared with the connections, which may outlive the listener.
    std::shared_ptr<std::map<QByteArray, int>> perAddress_ = std::make_shared<std::map<QByteArray, int>>();
};

// Before an answer: at most one range of its body, else the whole body (a list of ranges is a
// way of asking for one body many times over).
void limitRanges(SoupServerMessage *message);

} // namespace clientguard

#endif
