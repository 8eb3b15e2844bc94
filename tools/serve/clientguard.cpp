// The guards on the GLib main loop, with the servers they guard. GLib's headers first: GIO names
// a member "signals", which Qt's headers make a keyword.
#include <gst/rtsp-server/rtsp-server.h>
#include <libsoup/soup.h>

#include "clientguard.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

struct StrictAuth {
    GstRTSPAuth parent;
};
struct StrictAuthClass {
    GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(StrictAuth, strict_auth, GST_TYPE_RTSP_AUTH)

// The server's sessions, kept on a connection until it authenticates; until then it looks
// session ids up in an empty pool. The client looks a request's session up (and takes it on,
// to be cleaned up with the connection, its media stopped) before it checks credentials.
const char *kSessions = "do3think-sessions";

// GstRTSPAuth asks for credentials only where a request names a mount point (DESCRIBE, SETUP);
// the URL check comes with every request, so it is where every one is authenticated.
gboolean strictCheck(GstRTSPAuth *auth, GstRTSPContext *ctx, const gchar *check)
{
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL)) {
        GstRTSPAuthClass *klass = GST_RTSP_AUTH_GET_CLASS(auth);
        if (!ctx->token && klass->authenticate)
            klass->authenticate(auth, ctx);
        if (ctx->token && ctx->client) {
            if (gpointer sessions = g_object_steal_data(G_OBJECT(ctx->client), kSessions)) {
                gst_rtsp_client_set_session_pool(ctx->client, GST_RTSP_SESSION_POOL(sessions));
                g_object_unref(sessions);
            }
        }
        if (!ctx->token) {
            if (ctx->response && ctx->request) {
                gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_UNAUTHORIZED,
                                               gst_rtsp_status_as_text(GST_RTSP_STS_UNAUTHORIZED), ctx->request);
                if (klass->generate_authenticate_header)
                    klass->generate_authenticate_header(auth, ctx);
                gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
            }
            return FALSE;
        }
    }
    return GST_RTSP_AUTH_CLASS(strict_auth_parent_class)->check(auth, ctx, check);
}

void strict_auth_class_init(StrictAuthClass *klass)
{
    klass->parent_class.check = strictCheck;
}

void strict_auth_init(StrictAuth *) {}

// The bytes of the connection its reader took from the kernel: received less those waiting.
bool bytesRead(GSocket *socket, quint64 *read)
{
    if (g_socket_is_closed(socket))
        return false;
    const int fd = g_socket_get_fd(socket);
    tcp_info info{};
    socklen_t size = sizeof info;
    int waiting = 0;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return false;
    *read = info.tcpi_bytes_received - std::min<quint64>(info.tcpi_bytes_received, quint64(waiting));
    return true;
}

// Ends a connection as if its client had: its descriptor now names a socket whose peer is gone,
// so the server's own reader sees the end and closes it (and with it the TCP connection, reset
// if unread bytes remain). Closing the client from outside leaves its reader polling a
// descriptor closed under it.
void hangUp(GSocket *socket)
{
    if (g_socket_is_closed(socket))
        return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    close(pair[1]);
    dup3(pair[0], g_socket_get_fd(socket), O_CLOEXEC);
    close(pair[0]);
}

QByteArray addressOf(GSocketAddress *address)
{
    if (!G_IS_INET_SOCKET_ADDRESS(address))
        return QByteArray();
    gchar *text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address)));
    const QByteArray out(text);
    g_free(text);
    return out;
}

// The latest time any session of the client expires, in ms: it moves on when a session is
// touched, as a request or a client's RTCP over the connection does.
gint64 sessionsExpire(GstRTSPClient *client)
{
    GList *sessions = gst_rtsp_client_session_filter(client, nullptr, nullptr);
    const gint64 now = g_get_monotonic_time();
    gint64 latest = 0;
    for (GList *l = sessions; l; l = l->next)
        latest = std::max<gint64>(latest, now / 1000 + gst_rtsp_session_next_timeout_usec(GST_RTSP_SESSION(l->data), now));
    g_list_free_full(sessions, g_object_unref);
    return latest;
}

} // namespace

namespace clientguard {

GstRTSPAuth *newAuth()
{
    return GST_RTSP_AUTH(g_object_new(strict_auth_get_type(), nullptr));
}

RtspGuard::RtspGuard(GstRTSPServer *server)
    : server_(GST_RTSP_SERVER(g_object_ref(server))), unauthenticated_(gst_rtsp_session_pool_new())
{
    connected_ = g_signal_connect(server_, "client-connected", G_CALLBACK(&RtspGuard::onConnected), this);
    tick_ = g_timeout_add(
        200,
        [](gpointer self) -> gboolean {
            static_cast<RtspGuard *>(self)->check();
            return G_SOURCE_CONTINUE;
        },
        this);
}

RtspGuard::~RtspGuard()
{
    g_source_remove(tick_);
    g_signal_handler_disconnect(server_, connected_);
    std::lock_guard<std::mutex> guard(lock_);
    for (auto &entry : connections_) {
        g_signal_handlers_disconnect_by_data(entry.first, this);
        g_object_unref(entry.second.socket);
        g_object_unref(entry.first);
    }
    g_object_unref(unauthenticated_);
    g_object_unref(server_);
}

void RtspGuard::onConnected(GstRTSPServer *, GstRTSPClient *client, gpointer self)
{
    auto *guard = static_cast<RtspGuard *>(self);
    GstRTSPConnection *connection = gst_rtsp_client_get_connection(client);
    if (!connection)
        return;
    // A body larger than this is refused from its Content-Length, before it is read.
    gst_rtsp_client_set_content_length_limit(client, kRtspBodyBytes);
    gst_rtsp_connection_set_content_length_limit(connection, kRtspBodyBytes); // the client's is taken at attach
    Connection c;
    c.address = QByteArray(gst_rtsp_connection_get_ip(connection));
    c.socket = G_SOCKET(g_object_ref(gst_rtsp_connection_get_read_socket(connection)));
    bytesRead(c.socket, &c.answered);
    if (GstRTSPAuth *auth = gst_rtsp_server_get_auth(guard->server_)) {
        g_object_unref(auth);
        if (GstRTSPSessionPool *sessions = gst_rtsp_client_get_session_pool(client)) {
            g_object_set_data_full(G_OBJECT(client), kSessions, sessions, g_object_unref);
            gst_rtsp_client_set_session_pool(client, guard->unauthenticated_);
        }
    }
    GSocket *socket = c.socket;
    bool over = false;
    {
        std::lock_guard<std::mutex> guard_(guard->lock_);
        over = ++guard->perAddress_[c.address] > kConnectionsPerAddress;
        guard->connections_[GST_RTSP_CLIENT(g_object_ref(client))] = c;
    }
    g_signal_connect(client, "closed", G_CALLBACK(+[](GstRTSPClient *client, gpointer self) {
                         static_cast<RtspGuard *>(self)->forget(client);
                     }),
                     guard);
    // Each answer starts the count of the next request.
    g_signal_connect(client, "send-message", G_CALLBACK(+[](GstRTSPClient *client, GstRTSPContext *, GstRTSPMessage *, gpointer self) {
                         auto *guard = static_cast<RtspGuard *>(self);
                         std::lock_guard<std::mutex> guard_(guard->lock_);
                         auto it = guard->connections_.find(client);
                         if (it != guard->connections_.end())
                             bytesRead(it->second.socket, &it->second.answered);
                     }),
                     guard);
    // The client is not running yet: its socket is still ours to look at.
    if (over)
        hangUp(socket);
}

void RtspGuard::forget(GstRTSPClient *client)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = connections_.find(client);
    if (it == connections_.end())
        return;
    auto count = perAddress_.find(it->second.address);
    if (count != perAddress_.end() && --count->second <= 0)
        perAddress_.erase(count);
    g_signal_handlers_disconnect_by_data(client, this);
    g_object_unref(it->second.socket);
    connections_.erase(it);
    // Not the last reference dropped inside the client's own "closed".
    g_idle_add(
        [](gpointer client) -> gboolean {
            g_object_unref(client);
            return G_SOURCE_REMOVE;
        },
        client);
}

void RtspGuard::check()
{
    // The clients looked at with references of their own, and without the lock while their
    // sessions are asked (a client may answer, and take the lock, holding its own).
    struct Watched {
        GstRTSPClient *client;
        GSocket *socket;
    };
    std::vector<Watched> watched;
    {
        std::lock_guard<std::mutex> guard(lock_);
        watched.reserve(connections_.size());
        for (auto &entry : connections_)
            watched.push_back({GST_RTSP_CLIENT(g_object_ref(entry.first)), G_SOCKET(g_object_ref(entry.second.socket))});
    }
    for (const Watched &w : watched) {
        quint64 read = 0;
        if (bytesRead(w.socket, &read)) {
            // A session touched since the last look: what came was RTCP or a request, both whole.
            const gint64 expire = sessionsExpire(w.client);
            bool over = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = connections_.find(w.client);
                if (it != connections_.end()) {
                    Connection &c = it->second;
                    if (expire > c.touched + 1) {
                        c.touched = expire;
                        c.answered = read;
                    }
                    over = read - std::min(read, c.answered) > kRtspRequestBytes;
                }
            }
            if (over)
                hangUp(w.socket);
        }
        g_object_unref(w.socket);
        g_object_unref(w.client);
    }
}

HttpListener::~HttpListener()
{
    if (retry_)
        g_source_remove(retry_);
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    if (socket_) {
        g_socket_close(socket_, nullptr);
        g_object_unref(socket_);
    }
}

bool HttpListener::listen(SoupServer *server, const QString &address, int port, QString *error)
{
    server_ = server;
    GError *gerror = nullptr;
    GInetAddress *inet = g_inet_address_new_from_string(address.toUtf8().constData());
    if (!inet) {
        *error = QStringLiteral("not an address: %1").arg(address);
        return false;
    }
    GSocketAddress *where = g_inet_socket_address_new(inet, guint16(port));
    socket_ = g_socket_new(g_inet_address_get_family(inet), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &gerror);
    g_object_unref(inet);
    bool ok = socket_ != nullptr;
    if (ok) {
        g_socket_set_blocking(socket_, FALSE);
        g_socket_set_listen_backlog(socket_, 128);
        ok = g_socket_bind(socket_, where, TRUE, &gerror) && g_socket_listen(socket_, &gerror);
    }
    g_object_unref(where);
    if (!ok) {
        *error = QString::fromUtf8(gerror ? gerror->message : "unknown");
        g_clear_error(&gerror);
        return false;
    }
    if (GSocketAddress *local = g_socket_get_local_address(socket_, nullptr)) {
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
    }
    arm();
    return true;
}

void HttpListener::arm()
{
    source_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
    g_source_set_callback(source_, G_SOURCE_FUNC(+[](GSocket *, GIOCondition, gpointer self) -> gboolean {
                              auto *listener = static_cast<HttpListener *>(self);
                              if (listener->accept())
                                  return G_SOURCE_CONTINUE;
                              g_source_unref(listener->source_);
                              listener->source_ = nullptr;
                              return G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(source_, nullptr);
}

// False when accepting fails for want of descriptors (or memory): the listener waits a quarter
// of a second, the connections stay queued in the kernel, and it accepts again.
bool HttpListener::accept()
{
    for (int i = 0; i < 64; ++i) {
        GError *gerror = nullptr;
        GSocket *client = g_socket_accept(socket_, nullptr, &gerror);
        if (!client) {
            const bool empty = g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(gerror);
            if (empty)
                return true;
            retry_ = g_timeout_add(250,
                                   [](gpointer self) -> gboolean {
                                       auto *listener = static_cast<HttpListener *>(self);
                                       listener->retry_ = 0;
                                       listener->arm();
                                       return G_SOURCE_REMOVE;
                                   },
                                   this);
            return false;
        }
        GSocketAddress *local = g_socket_get_local_address(client, nullptr);
        GSocketAddress *remote = g_socket_get_remote_address(client, nullptr);
        const QByteArray address = remote ? addressOf(remote) : QByteArray();
        int &count = (*perAddress_)[address];
        if (!local || !remote || count >= kConnectionsPerAddress) {
            if (count == 0)
                perAddress_->erase(address);
            g_socket_close(client, nullptr);
        } else {
            // A connection with nothing to read or write for this long fails, and libsoup drops it.
            g_socket_set_timeout(client, kHttpIdleSeconds);
            GSocketConnection *connection = g_socket_connection_factory_create_connection(client);
            if (soup_server_accept_iostream(server_, G_IO_STREAM(connection), local, remote, nullptr)) {
                ++count;
                struct Release {
                    std::shared_ptr<std::map<QByteArray, int>> counts;
                    QByteArray address;
                };
                g_object_weak_ref(G_OBJECT(connection),
                                  [](gpointer data, GObject *) {
                                      auto *r = static_cast<Release *>(data);
                                      auto it = r->counts->find(r->address);
                                      if (it != r->counts->end() && --it->second <= 0)
                                          r->counts->erase(it);
                                      delete r;
                                  },
                                  new Release{perAddress_, address});
            } else if (count == 0) {
                perAddress_->erase(address);
            }
            g_object_unref(connection);
        }
        if (local)
            g_object_unref(local);
        if (remote)
            g_object_unref(remote);
        g_object_unref(client);
    }
    return true;
}

void limitRanges(SoupServerMessage *message)
{
    SoupMessageHeaders *request = soup_server_message_get_request_headers(message);
    const char *range = soup_message_headers_get_one(request, "Range");
    if (range && strchr(range, ','))
        soup_message_headers_remove(request, "Range");
}

} // namespace clientguard
