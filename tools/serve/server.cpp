// The server on the GLib main loop. Threads: the main loop runs the RTSP server's clients, the
// HTTP handlers, the cameras' bus watches and the once-a-second tick; media pipelines and the
// cameras' pipelines stream on GStreamer's threads (CameraFeed says which code runs where).
// GLib's headers first: GIO names a member "signals", which Qt's headers make a keyword.
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>
#include <libsoup/soup.h>

#include "server.h"

#include "clientguard.h"
#include "cameraplugin.h"
#include "camerasession.h"
#include "hostedge.h"
#include "pluginloader.h"
#include "servelog.h"
#include "statuspage.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <thread>

#ifndef DO3THINK_VERSION
// The build normally defines the version; this fallback keeps the pages compiling without it.
#define DO3THINK_VERSION "0"
#endif

namespace {

constexpr auto kSnapshotAge = std::chrono::milliseconds(1000);
// The same role goes into the token of each user and into the permissions of each factory. If the
// two differed, users with a correct password would still be refused the streams.
const char *kRole = "viewer";

// Each media of a factory reads the camera's encoded frames from its appsrc, which the
// camera's feed fills; the payloader is the stream RTSP clients get.
// The encoder puts the parameter sets before each key frame itself, once: the payloader adds
// none (a second copy inside an access unit makes some decoders split it).
QByteArray launchLine(Encoding e)
{
    return e == Encoding::H264
               ? QByteArrayLiteral("( appsrc name=feed is-live=true format=time do-timestamp=true max-bytes=0 max-time=0 "
                                   "max-buffers=30 leaky-type=downstream ! rtph264pay name=pay0 pt=96 config-interval=0 )")
               : QByteArrayLiteral("( appsrc name=feed is-live=true format=time do-timestamp=true max-bytes=0 max-time=0 "
                                   "max-buffers=4 leaky-type=downstream ! rtpvrawpay name=pay0 pt=96 mtu=")
                     + QByteArray::number(kLosslessMtu) + " )";
}

struct FactoryContext {
    std::shared_ptr<CameraFeed> feed;
    Encoding encoding;
};
struct MediaContext {
    std::shared_ptr<CameraFeed> feed;
    Encoding encoding;
    GstElement *appsrc;
};
const char *kMediaKey = "do3think-media";

MediaContext *contextOf(GstRTSPMedia *media)
{
    return media ? static_cast<MediaContext *>(g_object_get_data(G_OBJECT(media), kMediaKey)) : nullptr;
}

// Runs on the main loop after a client's PLAY was answered. The first client of a shared
// media gets a key frame as the media joins the camera; every later one asks here, since the
// running encoder would otherwise make the next only after its whole key interval.
void onPlayRequest(GstRTSPClient *, GstRTSPContext *ctx, gpointer)
{
    MediaContext *context = ctx->sessmedia ? contextOf(gst_rtsp_session_media_get_media(ctx->sessmedia)) : nullptr;
    if (context && context->encoding == Encoding::H264)
        context->feed->requestKeyFrame();
}

// Runs on the RTSP server's context when a shared media is made for the first client.
void onMediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    auto *factory = static_cast<FactoryContext *>(data);
    GstElement *bin = gst_rtsp_media_get_element(media);
    GstElement *appsrc = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "feed");
    gst_object_unref(bin);
    if (!appsrc)
        return;
    auto *context = new MediaContext{factory->feed, factory->encoding, appsrc};
    // For the clients that join it later (a key frame each), and for the sessions that end with
    // its camera; it lives as long as the handler below.
    g_object_set_data(G_OBJECT(media), kMediaKey, context);
    factory->feed->attach(factory->encoding, appsrc, G_OBJECT(media));
    // The media leaves the camera when it is unprepared (its last client gone).
    g_signal_connect_data(media, "unprepared",
                          G_CALLBACK(+[](GstRTSPMedia *, gpointer d) {
                              auto *c = static_cast<MediaContext *>(d);
                              c->feed->detach(c->encoding, c->appsrc);
                          }),
                          context,
                          [](gpointer d, GClosure *) {
                              auto *c = static_cast<MediaContext *>(d);
                              c->feed->detach(c->encoding, c->appsrc);
                              gst_object_unref(c->appsrc);
                              delete c;
                          },
                          GConnectFlags(0));
}

QString hostForUrl(const QString &address)
{
    return QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(address)
                                                                              : address;
}

// All answers go through here so that they carry the same headers. Nothing may be cached, since
// the status and the pictures change from one request to the next.
void respond(SoupServerMessage *message, guint status, const char *type, const QByteArray &body)
{
    soup_server_message_set_status(message, status, nullptr);
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // libsoup leaves a kept-alive connection that its client closed in CLOSE_WAIT, one
    // descriptor for every scrape that comes on a connection of its own: close after each answer.
    soup_message_headers_replace(headers, "Connection", "close");
    // The body is copied because callers pass temporaries that are gone before libsoup writes the
    // answer.
    soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.constData(), gsize(body.size()));
}

} // namespace

Server::Server() = default;

Server::~Server()
{
    stop();
}

// The list is a copy, which lets stop and reload call remove, which erases from the map, while
// they walk over the names.
QStringList Server::cameraNames() const
{
    QStringList names;
    for (const auto &entry : served_)
        names << entry.first;
    return names;
}

// The last two values go in by a single arg call, so that percent signs from the encoded name are
// not read as place markers. An empty host stands for the configured address. The port is the one
// actually bound, so the result is useful only after start has opened the RTSP socket.
QString Server::rtspUrl(const QString &name, Encoding e, const QString &host) const
{
    return QStringLiteral("rtsp://%1:%2/%3%4")
        .arg(host.isEmpty() ? hostForUrl(config_.address) : host)
        .arg(rtspPort_)
        .arg(statuspage::urlName(name), e == Encoding::Lossless ? QStringLiteral("/lossless") : QString());
}

// Turns a configuration into the list of cameras to serve. It uses the plug-in and SDK paths that
// start stored in source_, not those in the argument, so a reload discovers through the SDK that
// the process has already loaded.
bool Server::wanted(const serveconfig::Config &config, QVector<serveconfig::Camera> *cameras, QString *error)
{
    if (!config.allCameras) {
        *cameras = config.cameras;
        return true;
    }
    // Every camera discovery finds, by its own name; listing opens none of them.
    const pluginloader::Choice choice = hostedge::commandLineChoice(source_.cameraPlugin, false, source_.sdk);
    QVector<_cameraInfo> records;
    if (!CameraSession::discover(choice, &records, error))
        return false;
    // The first record with a given name wins, and later ones with the same name are left out, as
    // are records without a name.
    QSet<QString> seen;
    cameras->clear();
    for (const _cameraInfo &record : records) {
        serveconfig::Camera camera = config.defaults;
        camera.camera = camera.name = recordName(record);
        if (camera.name.isEmpty() || seen.contains(camera.name))
            continue; // a name the element could not open uniquely
        seen.insert(camera.name);
        cameras->push_back(camera);
    }
    return true;
}

bool Server::start(const serveconfig::Config &config, QString *error)
{
    config_ = config;
    source_.cameraPlugin = config.cameraPlugin.isEmpty() ? CameraPlugin::defaultPath() : config.cameraPlugin;
    source_.sdk = !config.sdk.isEmpty() ? config.sdk : config.simulator ? CameraPlugin::simulatorPath() : QString();
    // The process's one SDK: a load that fails here is reported before anything listens.
    QString loadError;
    if (!pluginloader::load(hostedge::commandLineChoice(source_.cameraPlugin, false, source_.sdk), &loadError)) {
        *error = loadError;
        return false;
    }
    if (!config.credentials.isEmpty() && !credentials::load(config.credentials, &credentials_, error))
        return false;

    // RTSP.
    rtsp_ = gst_rtsp_server_new();
    gst_rtsp_server_set_address(rtsp_, config.address.toUtf8().constData());
    gst_rtsp_server_set_service(rtsp_, QByteArray::number(config.rtspPort).constData());
    if (!credentials_.isEmpty()) {
        GstRTSPAuth *auth = clientguard::newAuth();
        for (const Credential &c : credentials_) {
            GstRTSPToken *token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
            gchar *basic = gst_rtsp_auth_make_basic(c.user.constData(), c.password.constData());
            gst_rtsp_auth_add_basic(auth, basic, token);
            g_free(basic);
            gst_rtsp_token_unref(token);
        }
        gst_rtsp_server_set_auth(rtsp_, auth);
        g_object_unref(auth);
    }
    g_signal_connect(rtsp_, "client-connected", G_CALLBACK(+[](GstRTSPServer *, GstRTSPClient *client, gpointer) {
                         g_signal_connect(client, "play-request", G_CALLBACK(onPlayRequest), nullptr);
                     }),
                     nullptr);
    GError *gerror = nullptr;
    GSource *source = gst_rtsp_server_create_source(rtsp_, nullptr, &gerror);
    if (!source) {
        *error = QStringLiteral("cannot listen for RTSP on %1 port %2: %3")
                     .arg(config.address).arg(config.rtspPort).arg(QString::fromUtf8(gerror ? gerror->message : "unknown"));
        g_clear_error(&gerror);
        return false;
    }
    rtspSource_ = g_source_attach(source, nullptr);
    g_source_unref(source);
    rtspPort_ = gst_rtsp_server_get_bound_port(rtsp_);
    rtspGuard_ = std::make_unique<clientguard::RtspGuard>(rtsp_);

    // HTTP.
    http_ = soup_server_new("server-header", "do3think-serve", nullptr);
    for (const char *path : {"/", "/status.json", "/metrics", "/cameras"})
        soup_server_add_handler(http_, path, &Server::onRequest, this, nullptr);
    if (!credentials_.isEmpty()) {
        SoupAuthDomain *domain = soup_auth_domain_basic_new("realm", "do3think-serve", nullptr);
        soup_auth_domain_add_path(domain, "/");
        soup_auth_domain_basic_set_auth_callback(
            domain,
            [](SoupAuthDomain *, SoupServerMessage *, const char *user, const char *password, gpointer self) -> gboolean {
                return credentials::matches(static_cast<Server *>(self)->credentials_, QByteArray(user), QByteArray(password));
            },
            this, nullptr);
        soup_server_add_auth_domain(http_, domain);
        g_object_unref(domain);
    }
    // Every answer closes its connection, the refusals libsoup makes itself included: libsoup
    // leaves a kept-alive connection that its client closed in CLOSE_WAIT, a descriptor each.
    g_signal_connect(http_, "request-started", G_CALLBACK(+[](SoupServer *, SoupServerMessage *message, gpointer) {
                         soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
                     }),
                     nullptr);
    httpListener_ = std::make_unique<clientguard::HttpListener>();
    QString listenError;
    if (!httpListener_->listen(http_, config.address, config.httpPort, &listenError)) {
        *error = QStringLiteral("cannot listen for HTTP on %1 port %2: %3").arg(config.address).arg(config.httpPort).arg(listenError);
        return false;
    }
    httpPort_ = httpListener_->port();

    QVector<serveconfig::Camera> cameras;
    if (!wanted(config, &cameras, error))
        return false;
    for (const serveconfig::Camera &camera : cameras)
        if (!add(camera, error))
            return false;
    tick_ = g_timeout_add_seconds(1,
                                  [](gpointer self) -> gboolean {
                                      auto *server = static_cast<Server *>(self);
                                      for (auto &entry : server->served_) {
                                          CameraFeed *feed = entry.second->feed.get();
                                          feed->tick();
                                          for (GObject *media : feed->endedMedia()) {
                                              server->endSessions(feed, media);
                                              g_object_unref(media);
                                          }
                                      }
                                      return G_SOURCE_CONTINUE;
                                  },
                                  this);
    return true;
}

// The feed is started before anything is mounted, so a camera that fails to start leaves neither a
// path nor an entry behind. The RTSP server must exist already, because the factories go into its
// mount points.
bool Server::add(const serveconfig::Camera &camera, QString *error)
{
    auto served = std::make_unique<Served>();
    served->feed = std::make_shared<CameraFeed>(camera, source_);
    if (!served->feed->start(error))
        return false;
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(rtsp_);
    for (int i = 0; i < kEncodings; ++i) {
        const Encoding e = Encoding(i);
        if (!served->feed->serves(e))
            continue;
        GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, launchLine(e).constData());
        // Sharing gives all clients of one path the same media, and so a single appsrc for the
        // feed to fill, however many are watching.
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        // Lossless packets are larger than a network path's MTU, and its rate more than UDP carries
        // without loss: TCP only (clients asking for UDP are told, and ask again for TCP).
        if (e == Encoding::Lossless)
            gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
        // Once the server has an auth object, a factory without these permissions would refuse
        // everyone. Access lets a client see the path, and construct lets it set up the media.
        if (!credentials_.isEmpty())
            gst_rtsp_media_factory_add_role(factory, kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                            GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
        g_signal_connect_data(factory, "media-configure", G_CALLBACK(onMediaConfigure),
                              new FactoryContext{served->feed, e},
                              [](gpointer d, GClosure *) { delete static_cast<FactoryContext *>(d); }, GConnectFlags(0));
        // The mount points compare paths as clients send them, percent-encoded.
        served->paths[i] = QStringLiteral("/%1%2").arg(statuspage::urlName(camera.name),
                                                       e == Encoding::Lossless ? QStringLiteral("/lossless") : QString());
        // The mount points take over one reference, hence the extra one; the original stays in the
        // Served entry until remove releases it. The path is stored too, because remove has to
        // unmount exactly the same string. A camera "front" gets /front for H.264 and
        // /front/lossless.
        gst_rtsp_mount_points_add_factory(mounts, served->paths[i].toUtf8().constData(), GST_RTSP_MEDIA_FACTORY(g_object_ref(factory)));
        served->factories[i] = factory;
    }
    g_object_unref(mounts);
    served_[camera.name] = std::move(served);
    return true;
}

void Server::remove(const QString &name)
{
    auto it = served_.find(name);
    if (it == served_.end())
        return;
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(rtsp_);
    for (int i = 0; i < kEncodings; ++i) {
        if (!it->second->factories[i])
            continue;
        gst_rtsp_mount_points_remove_factory(mounts, it->second->paths[i].toUtf8().constData());
        g_object_unref(it->second->factories[i]);
    }
    g_object_unref(mounts);
    endSessions(it->second->feed.get());
    it->second->feed->stopAsync();
    served_.erase(it); // the feed itself goes with its last media
}

// A camera's clients would otherwise stay connected to a media that no frame reaches again:
// their sessions of it end, and a connection that held one is closed (its client sees the end
// of the stream at once and may come back for the camera's new mount). With `media`, only the
// sessions of that media of the camera.
void Server::endSessions(const CameraFeed *feed, GObject *media)
{
    if (!rtsp_)
        return;
    struct Search {
        const CameraFeed *feed;
        GObject *media;
        bool found;
    };
    Search wanted{feed, media, false};
    gst_rtsp_server_client_filter(
        rtsp_,
        [](GstRTSPServer *, GstRTSPClient *client, gpointer data) -> GstRTSPFilterResult {
            Search search{static_cast<const Search *>(data)->feed, static_cast<const Search *>(data)->media, false};
            gst_rtsp_client_session_filter(
                client,
                [](GstRTSPClient *, GstRTSPSession *session, gpointer d) -> GstRTSPFilterResult {
                    gst_rtsp_session_filter(
                        session,
                        [](GstRTSPSession *, GstRTSPSessionMedia *media, gpointer d) -> GstRTSPFilterResult {
                            auto *s = static_cast<Search *>(d);
                            const MediaContext *context = contextOf(gst_rtsp_session_media_get_media(media));
                            if (!context || context->feed.get() != s->feed
                                || (s->media && G_OBJECT(gst_rtsp_session_media_get_media(media)) != s->media))
                                return GST_RTSP_FILTER_KEEP;
                            s->found = true;
                            return GST_RTSP_FILTER_REMOVE;
                        },
                        d);
                    // A session left with nothing to play ends with them.
                    GList *left = gst_rtsp_session_filter(session, nullptr, nullptr);
                    const bool empty = left == nullptr;
                    g_list_free_full(left, g_object_unref);
                    return empty && static_cast<Search *>(d)->found ? GST_RTSP_FILTER_REMOVE : GST_RTSP_FILTER_KEEP;
                },
                &search);
            return search.found ? GST_RTSP_FILTER_REMOVE : GST_RTSP_FILTER_KEEP;
        },
        &wanted);
}

bool Server::reload(const serveconfig::Config &config, QString *error)
{
    QVector<serveconfig::Camera> cameras;
    serveconfig::Config next = config;
    next.address = config_.address;
    next.rtspPort = config_.rtspPort;
    next.httpPort = config_.httpPort;
    if (!wanted(next, &cameras, error))
        return false;
    if (config.address != config_.address || config.rtspPort != config_.rtspPort || config.httpPort != config_.httpPort
        || config.credentials != config_.credentials || config.simulator != config_.simulator || config.sdk != config_.sdk
        || config.cameraPlugin != config_.cameraPlugin)
        servelog::say(QStringLiteral("the address, ports, credentials and camera plug-in take effect at the next start"));
    QSet<QString> keep;
    for (const serveconfig::Camera &camera : cameras) {
        auto it = served_.find(camera.name);
        if (it != served_.end() && it->second->feed->config() == camera)
            keep.insert(camera.name);
    }
    for (const QString &name : cameraNames())
        if (!keep.contains(name)) {
            servelog::say(QStringLiteral("camera %1 removed").arg(name));
            remove(name);
        }
    for (const serveconfig::Camera &camera : cameras) {
        if (keep.contains(camera.name))
            continue;
        if (!add(camera, error))
            return false;
        servelog::say(QStringLiteral("camera %1 added at %2")
                          .arg(camera.name, rtspUrl(camera.name, camera.h264 ? Encoding::H264 : Encoding::Lossless)));
    }
    config_.cameras = next.cameras;
    config_.allCameras = next.allCameras;
    config_.defaults = next.defaults;
    return true;
}

void Server::stop()
{
    if (tick_)
        g_source_remove(tick_);
    tick_ = 0;
    // Every camera closes at once, each on its own thread.
    for (auto &entry : served_)
        entry.second->feed->stopAsync();
    for (const QString &name : cameraNames())
        remove(name);
    if (rtsp_) {
        gst_rtsp_server_client_filter(rtsp_, [](GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REMOVE; },
                                      nullptr);
        rtspGuard_.reset();
        if (rtspSource_)
            g_source_remove(rtspSource_);
        g_object_unref(rtsp_);
        rtsp_ = nullptr;
    }
    httpListener_.reset();
    if (http_) {
        soup_server_disconnect(http_);
        g_object_unref(http_);
        http_ = nullptr;
    }
}

void Server::onRequest(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *, gpointer self)
{
    clientguard::limitRanges(message);
    // libsoup has decoded the path once already (and refused one that decoding gives a new
    // ".." segment): "%2541" stands for "%41" here, never for "A".
    static_cast<Server *>(self)->answer(message, QString::fromUtf8(path));
}

void Server::answer(SoupServerMessage *message, const QString &path)
{
    const char *method = soup_server_message_get_method(message);
    if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, HEAD");
        respond(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "read-only: GET and HEAD only\n");
        return;
    }
    // Listening on every address, the URLs name the host the client reached (its Host header,
    // letters, digits and the signs of an address only), else the address listened on.
    QString host;
    const QHostAddress listening(config_.address);
    if (listening == QHostAddress::AnyIPv4 || listening == QHostAddress::AnyIPv6) {
        const QString header = QString::fromLatin1(
            soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host"));
        const int colon = header.startsWith(QLatin1Char('[')) ? header.indexOf(QLatin1String("]:")) + 1 : header.lastIndexOf(QLatin1Char(':'));
        const QString name = colon > 0 ? header.left(colon) : header;
        const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
            return c.isLetterOrNumber() || QStringLiteral(".-:[]").contains(c);
        });
        host = plain && name.size() <= 255 ? name : QStringLiteral("127.0.0.1");
    }
    auto views = [this, &host] {
        QVector<statuspage::CameraView> list;
        for (const auto &entry : served_) {
            statuspage::CameraView v;
            const CameraFeed &feed = *entry.second->feed;
            v.name = entry.first;
            v.camera = feed.config().camera;
            v.color = feed.config().color;
            v.status = feed.status();
            for (int e = 0; e < kEncodings; ++e)
                if (feed.serves(Encoding(e)))
                    v.urls[e] = rtspUrl(entry.first, Encoding(e), host);
            v.snapshot = QStringLiteral("/cameras/%1/snapshot.png").arg(statuspage::urlName(entry.first));
            list.push_back(v);
        }
        return list;
    };
    const QString version = QStringLiteral(DO3THINK_VERSION);
    if (path == QLatin1String("/") || path == QLatin1String("/index.html")) {
        respond(message, SOUP_STATUS_OK, "text/html; charset=utf-8", statuspage::page(views(), version));
    } else if (path == QLatin1String("/status.json")) {
        respond(message, SOUP_STATUS_OK, "application/json", statuspage::json(views(), version));
    } else if (path == QLatin1String("/metrics")) {
        respond(message, SOUP_STATUS_OK, "text/plain; version=0.0.4; charset=utf-8", statuspage::metrics(views()));
    } else if (path.startsWith(QLatin1String("/cameras/")) && path.endsWith(QLatin1String("/snapshot.png"))) {
        // What stands between the two is only looked up in the list of cameras: it never
        // reaches a file system.
        const QString name = path.mid(9, path.size() - 9 - 13);
        auto it = served_.find(name);
        if (it == served_.end()) {
            respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "no such camera\n");
            return;
        }
        const QByteArray png = snapshot(*it->second);
        if (png.isEmpty()) {
            respond(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "text/plain", "no image yet\n");
            return;
        }
        // The frame's own time: during a loss the last image before it, which says how old it is.
        if (it->second->pngFrameTime.isValid())
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Last-Modified",
                                         QLocale::c()
                                             .toString(it->second->pngFrameTime.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                             .toLatin1()
                                             .constData());
        respond(message, SOUP_STATUS_OK, "image/png", png);
    } else {
        respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "not found\n");
    }
}

// The camera's newest frame as PNG, encoded at most once a second however many ask.
QByteArray Server::snapshot(Served &served)
{
    const auto now = std::chrono::steady_clock::now();
    if (!served.png.isEmpty() && now - served.pngAt < kSnapshotAge)
        return served.png;
    GstSample *sample = served.feed->lastSample();
    if (!sample)
        return served.png;
    GstVideoInfo info;
    GstVideoFrame frame;
    QByteArray png;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        && gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        const bool grey = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_GRAY8;
        const QImage image(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_INFO_WIDTH(&info),
                           GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                           grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG", 80); // a faster level of compression: the page asks every few seconds
        gst_video_frame_unmap(&frame);
    }
    const QDateTime frameTime = served.feed->frameTime(sample);
    gst_sample_unref(sample);
    if (!png.isEmpty()) {
        served.png = png;
        served.pngAt = now;
        served.pngFrameTime = frameTime;
    }
    return served.png;
}
