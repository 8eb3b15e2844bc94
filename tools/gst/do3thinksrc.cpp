// do3thinksrc: a live push source over hostkit's camera session.
//
// The session runs on a thread of its own (CameraSession), so the element needs no Qt event loop
// and works alike in gst-launch-1.0 and inside a Qt application. create() waits for the newest
// image, which GetImage writes straight into a buffer from the element's pool; unlock() ends
// that wait at once, however long a trigger or a recovery takes.
#include "do3thinksrc.h"

#include "do3thinkcaps.h"
#include "do3thinkpaths.h"
#include "opaque.h"

#include "cameraplugin.h"
#include "hostedge.h"
#include "hostmessages.h"
#include "hostvocabulary.h"
#include "imagepool.h"
#include "camerasession.h"
#include "settingsfile.h"

#include <gst/video/video.h>

#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(do3think_src_debug);
#define GST_CAT_DEFAULT do3think_src_debug

namespace {

// The parameters and switches of the host vocabulary that the element offers as properties.
std::vector<const hostvocabulary::Entry *> cameraProperties()
{
    std::vector<const hostvocabulary::Entry *> offered;
    for (const hostvocabulary::Entry &e : hostvocabulary::entries())
        if (e.isParameter() || e.isSwitch())
            offered.push_back(&e);
    return offered;
}

const std::vector<const hostvocabulary::Entry *> &offeredProperties()
{
    static const std::vector<const hostvocabulary::Entry *> offered = cameraProperties();
    return offered;
}

enum {
    PROP_0,
    PROP_CAMERA,
    PROP_INDEX,
    PROP_COLOR,
    PROP_SETTINGS,
    PROP_CAMERA_PLUGIN,
    PROP_SIMULATOR,
    PROP_SDK,
    PROP_RECONNECT,
    PROP_RECONNECT_TIMEOUT,
    PROP_FRAMES_PUBLISHED,
    PROP_FRAMES_DELIVERED,
    PROP_FRAMES_MISSED,
    PROP_RECONNECTIONS,
    PROP_FIRST_CAMERA_PROPERTY, // then one per offeredProperties() entry
};

QString fromUtf8(const gchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

// Everything C++ of one element; the GObject holds a pointer to it.
struct Do3thinkSrcState {
    // Properties, under the object lock.
    QString camera;
    int index = -1;
    bool color = true;
    QString settings;
    QString pluginPath;
    bool simulator = false;
    QString sdk;
    bool reconnect = true;
    guint reconnectTimeout = 0; // seconds; 0 is forever
    std::vector<int> values = std::vector<int>(offeredProperties().size(), -1);
    std::vector<bool> given = std::vector<bool>(offeredProperties().size(), false);
    // The open camera, from start() to stop(); the pointer is read and swapped under the object
    // lock, the session itself is safe from any thread.
    std::unique_ptr<CameraSession> session;
    CameraSession::Counts lastCounts; // of the session stop() ended
    QString cameraName;
    // The open under way from start() until it is done or stop() abandons it.
    std::shared_ptr<struct Opening> opening;

    // Why the plug-in closed the camera itself, as the session told it; under its own lock, since
    // the session tells it on its thread.
    std::mutex closedLock;
    QString closed;

    // The streaming thread's.
    std::atomic<bool> discont{false};
    bool videoMeta = false;
    GstVideoInfo info{};
};

// An open on a thread of its own: discovery may walk a subnet for many seconds, and the
// element's state changes must stay free meanwhile. start() waits for it a moment, so that an
// open that is quick (nearly all) fails or succeeds within the state change; after that the start
// completes asynchronously, and a stop() abandons the open, whose thread then closes the camera
// itself once the plug-in returns.
struct Opening {
    std::mutex lock;
    std::condition_variable changed;
    std::unique_ptr<CameraSession> session; // the thread's until finished
    CameraSession::Options options;
    bool finished = false;
    bool opened = false;
    QString error;
    bool async = false;     // start() returned before the open ended: the thread completes it
    bool blocked = false;   // between unlock() and unlock_stop()
    bool abandoned = false; // stop() came first
    bool completing = false; // the thread is in completeStart(), outside the lock
    // Read by the session's listener, which posts nothing for an abandoned open.
    std::shared_ptr<std::atomic<bool>> quiet = std::make_shared<std::atomic<bool>>(false);
};

struct _GstDo3thinkSrc {
    GstPushSrc parent;
    Do3thinkSrcState *state;
};

G_DEFINE_TYPE(GstDo3thinkSrc, gst_do3think_src, GST_TYPE_PUSH_SRC)

namespace {

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(DO3THINK_TEMPLATE_CAPS));

gsize packedBytes(const GstVideoInfo &info)
{
    return gsize(GST_VIDEO_INFO_WIDTH(&info)) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0) * GST_VIDEO_INFO_HEIGHT(&info);
}

// Moves packed rows to GStreamer's default stride, last row first, in place.
void spreadRows(guint8 *data, const GstVideoInfo &info)
{
    const gsize packed = gsize(GST_VIDEO_INFO_WIDTH(&info)) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
    const gsize stride = gsize(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
    for (gsize row = gsize(GST_VIDEO_INFO_HEIGHT(&info)); row-- > 1;)
        memmove(data + row * stride, data + row * packed, packed);
}

Do3thinkSrcState &stateOf(gpointer object)
{
    return *GST_DO3THINK_SRC(object)->state;
}

// Gives the camera a property of the host vocabulary, if the user set it.
void applyToCamera(const Do3thinkSrcState &s, CameraSession &session, size_t i)
{
    if (!s.given[i])
        return;
    const hostvocabulary::Entry &e = *offeredProperties()[i];
    session.set(e, s.values[i]);
}

void postCameraMessage(GstElement *element, const char *name, const QString &camera, GstStructure *fields = nullptr)
{
    GstStructure *s = fields ? fields : gst_structure_new_empty(name);
    gst_structure_set_name(s, name);
    gst_structure_set(s, "camera", G_TYPE_STRING, camera.toUtf8().constData(), nullptr);
    gst_element_post_message(element, gst_message_new_element(GST_OBJECT(element), s));
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    Do3thinkSrcState &s = stateOf(object);
    GST_OBJECT_LOCK(object);
    switch (id) {
    case PROP_CAMERA:
        s.camera = fromUtf8(g_value_get_string(value));
        break;
    case PROP_INDEX:
        s.index = g_value_get_int(value);
        break;
    case PROP_COLOR:
        s.color = g_value_get_boolean(value);
        break;
    case PROP_SETTINGS:
        s.settings = fromUtf8(g_value_get_string(value));
        break;
    case PROP_CAMERA_PLUGIN:
        s.pluginPath = fromUtf8(g_value_get_string(value));
        break;
    case PROP_SIMULATOR:
        s.simulator = g_value_get_boolean(value);
        break;
    case PROP_SDK:
        s.sdk = fromUtf8(g_value_get_string(value));
        break;
    case PROP_RECONNECT:
        s.reconnect = g_value_get_boolean(value);
        break;
    case PROP_RECONNECT_TIMEOUT:
        s.reconnectTimeout = g_value_get_uint(value);
        break;
    default:
        if (id >= PROP_FIRST_CAMERA_PROPERTY && id < PROP_FIRST_CAMERA_PROPERTY + offeredProperties().size()) {
            const size_t i = id - PROP_FIRST_CAMERA_PROPERTY;
            const hostvocabulary::Entry &e = *offeredProperties()[i];
            if (e.isParameter()) {
                s.values[i] = g_value_get_int(value);
                s.given[i] = s.values[i] >= 0;
            } else {
                s.values[i] = g_value_get_boolean(value) ? 1 : 0;
                s.given[i] = true;
            }
            if (s.session)
                applyToCamera(s, *s.session, i);
        } else {
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        }
    }
    GST_OBJECT_UNLOCK(object);
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    Do3thinkSrcState &s = stateOf(object);
    GST_OBJECT_LOCK(object);
    const CameraSession::Counts counts = s.session ? s.session->counts() : s.lastCounts;
    switch (id) {
    case PROP_CAMERA:
        g_value_set_string(value, s.camera.toUtf8().constData());
        break;
    case PROP_INDEX:
        g_value_set_int(value, s.index);
        break;
    case PROP_COLOR:
        g_value_set_boolean(value, s.color);
        break;
    case PROP_SETTINGS:
        g_value_set_string(value, s.settings.isEmpty() ? nullptr : s.settings.toUtf8().constData());
        break;
    case PROP_CAMERA_PLUGIN:
        g_value_set_string(value, s.pluginPath.isEmpty() ? nullptr : s.pluginPath.toUtf8().constData());
        break;
    case PROP_SIMULATOR:
        g_value_set_boolean(value, s.simulator);
        break;
    case PROP_SDK:
        g_value_set_string(value, s.sdk.isEmpty() ? nullptr : s.sdk.toUtf8().constData());
        break;
    case PROP_RECONNECT:
        g_value_set_boolean(value, s.reconnect);
        break;
    case PROP_RECONNECT_TIMEOUT:
        g_value_set_uint(value, s.reconnectTimeout);
        break;
    case PROP_FRAMES_PUBLISHED:
        g_value_set_uint64(value, guint64(counts.published));
        break;
    case PROP_FRAMES_DELIVERED:
        g_value_set_uint64(value, guint64(counts.delivered));
        break;
    case PROP_FRAMES_MISSED:
        g_value_set_uint64(value, guint64(qMax<qint64>(0, counts.published - counts.delivered)));
        break;
    case PROP_RECONNECTIONS:
        g_value_set_uint(value, guint(counts.reconnections));
        break;
    default:
        if (id >= PROP_FIRST_CAMERA_PROPERTY && id < PROP_FIRST_CAMERA_PROPERTY + offeredProperties().size()) {
            const size_t i = id - PROP_FIRST_CAMERA_PROPERTY;
            if (offeredProperties()[i]->isParameter())
                g_value_set_int(value, s.values[i]);
            else
                g_value_set_boolean(value, s.values[i] > 0);
        } else {
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        }
    }
    GST_OBJECT_UNLOCK(object);
}

// How long start() waits for the open before the start goes on asynchronously.
constexpr int kSynchronousOpenMs = 250;

void reportOpenFailure(GstElement *element, const CameraSession::Options &o, const QString &error)
{
    // A reason that names the camera itself ("camera NAME: open failed") is not prefixed again.
    static const QRegularExpression namesCamera(QStringLiteral("^camera \\S+: "));
    const QString camera = o.index >= 0 ? QStringLiteral("index %1").arg(o.index)
                           : o.camera.isEmpty() ? QStringLiteral("(the first found)") : o.camera;
    const QString message = namesCamera.match(error).hasMatch()
                                ? QStringLiteral("cannot open %1").arg(error)
                                : QStringLiteral("cannot open camera %1: %2").arg(camera, error);
    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("%s", message.toUtf8().constData()),
                      ("camera-plugin=%s", o.plugin.pluginPath.toUtf8().constData()));
}

void installSession(GstBaseSrc *base, std::unique_ptr<CameraSession> session)
{
    Do3thinkSrcState &s = stateOf(base);
    GST_OBJECT_LOCK(base);
    s.session = std::move(session);
    s.cameraName = s.session->cameraName();
    // Properties set while the open was under way.
    for (size_t i = 0; i < offeredProperties().size(); ++i)
        applyToCamera(s, *s.session, i);
    GST_OBJECT_UNLOCK(base);
    s.discont = false;
    GST_INFO_OBJECT(base, "camera %s open at %dx%d", s.cameraName.toUtf8().constData(), s.session->size().width(),
                    s.session->size().height());
}

// An asynchronous start's end, on the opening's thread; stop() waits for it.
void completeStart(GstBaseSrc *base, Opening &opening)
{
    if (!opening.opened) {
        reportOpenFailure(GST_ELEMENT(base), opening.options, opening.error);
        gst_base_src_start_complete(base, GST_FLOW_ERROR);
        return;
    }
    installSession(base, std::move(opening.session));
    gst_base_src_start_complete(base, GST_FLOW_OK);
}

// READY to PAUSED: loads the plug-in, opens the camera and starts it.
gboolean start(GstBaseSrc *base)
{
    GstElement *element = GST_ELEMENT(base);
    Do3thinkSrcState &s = stateOf(base);
    CameraSession::Options o;
    QString settingsPath;
    GST_OBJECT_LOCK(base);
    o.plugin = hostedge::choice(s.pluginPath, s.simulator, s.sdk, defaultPluginPath(), simulatorPath(),
                                hostedge::Spelling::GStreamer);
    o.camera = s.camera;
    o.index = s.index;
    o.color = s.color;
    o.reconnect = s.reconnect;
    o.recoveryMs = int(qMin<guint>(s.reconnectTimeout, G_MAXINT / 1000) * 1000); // 0 is forever
    settingsPath = s.settings;
    GST_OBJECT_UNLOCK(base);

    if (!settingsPath.isEmpty()) {
        QString error;
        bool usage = false;
        if (!settingsfile::load(settingsPath, {}, &o.settings, &error, &usage)) {
            GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("%s", error.toUtf8().constData()), (nullptr));
            return FALSE;
        }
        o.hasSettings = true;
    }

    const bool reconnect = o.reconnect;
    auto opening = std::make_shared<Opening>();
    const std::shared_ptr<std::atomic<bool>> quiet = opening->quiet;
    auto session = std::make_unique<CameraSession>([element, &s, reconnect, quiet](const CameraSession::Event &event) {
        if (*quiet)
            return;
        switch (event.kind) {
        case CameraSession::Event::Lost:
            // Without reconnect no re-opening follows: create() posts the one ERROR.
            if (reconnect)
                GST_ELEMENT_WARNING(element, RESOURCE, READ,
                                    ("camera %s was lost; re-opening it", event.camera.toUtf8().constData()),
                                    (nullptr));
            postCameraMessage(element, "do3think-camera-lost", event.camera);
            break;
        case CameraSession::Event::Back:
            s.discont = true;
            postCameraMessage(element, "do3think-camera-back", event.camera,
                              gst_structure_new("do3think-camera-back", "attempts", G_TYPE_INT, event.attempts, "width",
                                                G_TYPE_INT, event.size.width(), "height", G_TYPE_INT,
                                                event.size.height(), nullptr));
            break;
        case CameraSession::Event::Closed: {
            std::lock_guard<std::mutex> locker(s.closedLock);
            s.closed = hostmessages::closedAtReset(event.camera, event.reason);
            break; // create() ends the stream with it
        }
        case CameraSession::Event::Gone:
            break; // create() ends the stream with an error
        case CameraSession::Event::Attempt:
        case CameraSession::Event::Values:
            break;
        }
    });
    // Remembered before the open, so that the open applies them after the settings file.
    GST_OBJECT_LOCK(base);
    for (size_t i = 0; i < offeredProperties().size(); ++i)
        applyToCamera(s, *session, i);
    s.opening = opening;
    GST_OBJECT_UNLOCK(base);
    opening->session = std::move(session);
    opening->options = o;

    // The thread holds the element until it is done with it.
    gst_object_ref(element);
    std::thread([opening, element] {
        QString error;
        const bool opened = opening->session->open(opening->options, &error);
        std::unique_lock<std::mutex> locker(opening->lock);
        opening->finished = true;
        opening->opened = opened;
        opening->error = error;
        opening->changed.notify_all();
        if (opening->async) {
            opening->changed.wait(locker, [&] { return !opening->blocked || opening->abandoned; });
            if (!opening->abandoned) {
                // Outside the lock: GStreamer calls unlock_stop() with its own locks held, which
                // completing a start takes too.
                opening->completing = true;
                locker.unlock();
                completeStart(GST_BASE_SRC(element), *opening);
                locker.lock();
                opening->completing = false;
                opening->changed.notify_all();
            }
        }
        std::unique_ptr<CameraSession> left;
        if (opening->abandoned) {
            *opening->quiet = true;
            left = std::move(opening->session);
        }
        locker.unlock();
        left.reset(); // closes an abandoned camera
        gst_object_unref(element);
    }).detach();

    std::unique_lock<std::mutex> locker(opening->lock);
    if (!opening->changed.wait_for(locker, std::chrono::milliseconds(kSynchronousOpenMs),
                                   [&] { return opening->finished; })) {
        // Set before the thread may complete the start, which it does only once async is seen.
        gst_base_src_set_async(base, TRUE);
        opening->async = true;
        GST_INFO_OBJECT(base, "the camera is still being looked for: the start completes when it is open");
        return TRUE;
    }
    gst_base_src_set_async(base, FALSE);
    if (!opening->opened) {
        reportOpenFailure(element, opening->options, opening->error);
        opening->session.reset();
        GST_OBJECT_LOCK(base);
        s.opening.reset();
        GST_OBJECT_UNLOCK(base);
        return FALSE;
    }
    installSession(base, std::move(opening->session));
    return TRUE;
}

// The opening of the element, if one is under way or done.
std::shared_ptr<Opening> openingOf(GstBaseSrc *base)
{
    Do3thinkSrcState &s = stateOf(base);
    GST_OBJECT_LOCK(base);
    std::shared_ptr<Opening> opening = s.opening;
    GST_OBJECT_UNLOCK(base);
    return opening;
}

gboolean stop(GstBaseSrc *base)
{
    Do3thinkSrcState &s = stateOf(base);
    if (std::shared_ptr<Opening> opening = openingOf(base)) {
        std::unique_ptr<CameraSession> unused; // a session opened but never installed
        {
            std::unique_lock<std::mutex> locker(opening->lock);
            opening->abandoned = true;
            opening->changed.notify_all();
            opening->changed.wait(locker, [&] { return !opening->completing; });
            if (opening->finished)
                unused = std::move(opening->session);
        }
        unused.reset();
    }
    GST_OBJECT_LOCK(base);
    s.opening.reset();
    std::unique_ptr<CameraSession> session = std::move(s.session);
    if (session)
        s.lastCounts = session->counts();
    GST_OBJECT_UNLOCK(base);
    session.reset(); // closes the camera and ends its thread, outside the lock
    return TRUE;
}

GstCaps *getCaps(GstBaseSrc *base, GstCaps *filter)
{
    Do3thinkSrcState &s = stateOf(base);
    GstCaps *caps = nullptr;
    GST_OBJECT_LOCK(base);
    if (s.session) {
        const QSize size = s.session->size();
        caps = do3think_caps_new(s.color, size.width(), size.height());
    }
    GST_OBJECT_UNLOCK(base);
    if (!caps)
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    if (filter) {
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

gboolean setCaps(GstBaseSrc *base, GstCaps *caps)
{
    Do3thinkSrcState &s = stateOf(base);
    return gst_video_info_from_caps(&s.info, caps);
}

// A pool of our own, for images as GetImage writes them: packed rows. Where GStreamer's default
// stride differs (monochrome rows of widths that are not a multiple of 4), a video meta tells
// downstream the packed stride, or, where downstream takes no meta, create() spreads the rows.
gboolean decideAllocation(GstBaseSrc *base, GstQuery *query)
{
    Do3thinkSrcState &s = stateOf(base);
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    if (!caps || !gst_video_info_from_caps(&s.info, caps))
        return FALSE;
    const guint bytes = guint(qMax<gsize>(GST_VIDEO_INFO_SIZE(&s.info), packedBytes(s.info)));
    s.videoMeta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    GstBufferPool *pool = gst_do3think_image_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    constexpr guint kMinBuffers = 2;
    gst_buffer_pool_config_set_params(config, caps, bytes, kMinBuffers, 0);
    if (!gst_buffer_pool_set_config(pool, config)) {
        gst_object_unref(pool);
        return FALSE;
    }
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_set_nth_allocation_pool(query, 0, pool, bytes, kMinBuffers, 0);
    else
        gst_query_add_allocation_pool(query, pool, bytes, kMinBuffers, 0);
    gst_object_unref(pool);
    return TRUE;
}

// Also holds back an asynchronous start: it must not start streaming while the element flushes.
gboolean unlock(GstBaseSrc *base)
{
    Do3thinkSrcState &s = stateOf(base);
    if (std::shared_ptr<Opening> opening = openingOf(base)) {
        std::lock_guard<std::mutex> locker(opening->lock);
        opening->blocked = true;
    }
    GST_OBJECT_LOCK(base);
    if (s.session)
        s.session->interrupt();
    GST_OBJECT_UNLOCK(base);
    return TRUE;
}

gboolean unlockStop(GstBaseSrc *base)
{
    Do3thinkSrcState &s = stateOf(base);
    if (std::shared_ptr<Opening> opening = openingOf(base)) {
        {
            std::lock_guard<std::mutex> locker(opening->lock);
            opening->blocked = false;
        }
        opening->changed.notify_all();
    }
    GST_OBJECT_LOCK(base);
    if (s.session)
        s.session->resume();
    GST_OBJECT_UNLOCK(base);
    return TRUE;
}

// The session is not destroyed while create() runs: stop() comes only after the streaming
// thread has left, so the pointer taken here stays good.
CameraSession *runningSession(GstBaseSrc *base)
{
    Do3thinkSrcState &s = stateOf(base);
    GST_OBJECT_LOCK(base);
    CameraSession *session = s.session.get();
    GST_OBJECT_UNLOCK(base);
    return session;
}

GstFlowReturn create(GstPushSrc *push, GstBuffer **out)
{
    GstBaseSrc *base = GST_BASE_SRC(push);
    Do3thinkSrcState &s = stateOf(push);
    CameraSession *session = runningSession(base);
    if (!session)
        return GST_FLOW_FLUSHING;
    // After a start that completed asynchronously (an open slower than the synchronous wait),
    // the base class can begin streaming without a segment; downstream then drops the stream's
    // timing (a muxer writes no frames). The segment goes first, as the base class would send it.
    GstPad *pad = GST_BASE_SRC_PAD(base);
    if (GstEvent *sticky = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
        gst_event_unref(sticky);
    } else {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(pad, gst_event_new_segment(&segment));
    }
    for (;;) {
        GstBufferPool *pool = gst_base_src_get_buffer_pool(base);
        if (!pool)
            return GST_FLOW_NOT_NEGOTIATED;
        GstBuffer *buffer = nullptr;
        const GstFlowReturn acquired = gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr);
        gst_object_unref(pool);
        if (acquired != GST_FLOW_OK)
            return acquired;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            GST_ELEMENT_ERROR(base, RESOURCE, FAILED, ("cannot map a buffer for writing"), (nullptr));
            return GST_FLOW_ERROR;
        }
        const qint64 imageBytes = qint64(packedBytes(s.info));
        const CameraSession::Wait result =
            qint64(map.size) >= imageBytes ? session->nextFrame(map.data, imageBytes) : CameraSession::Wait::Resized;
        const int width = GST_VIDEO_INFO_WIDTH(&s.info);
        const int pixelStride = GST_VIDEO_INFO_COMP_PSTRIDE(&s.info, 0);
        const bool packedIsDefault = width * pixelStride == GST_VIDEO_INFO_PLANE_STRIDE(&s.info, 0);
        if (result == CameraSession::Wait::Frame && !packedIsDefault && !s.videoMeta)
            spreadRows(map.data, s.info);
        if (result == CameraSession::Wait::Frame && GST_VIDEO_INFO_FORMAT(&s.info) == GST_VIDEO_FORMAT_BGRA)
            makeOpaque(map.data, size_t(width) * size_t(GST_VIDEO_INFO_HEIGHT(&s.info)));
        gst_buffer_unmap(buffer, &map);
        switch (result) {
        case CameraSession::Wait::Frame:
            break;
        case CameraSession::Wait::Interrupted:
        case CameraSession::Wait::TimedOut:
            gst_buffer_unref(buffer);
            return GST_FLOW_FLUSHING;
        case CameraSession::Wait::Resized:
            // The camera came back at another size: new caps, and a pool of the new size.
            gst_buffer_unref(buffer);
            GST_INFO_OBJECT(base, "camera back at %dx%d: renegotiating", session->size().width(),
                            session->size().height());
            if (!gst_base_src_negotiate(base)) {
                GST_ELEMENT_ERROR(base, CORE, NEGOTIATION,
                                  ("camera %s came back at %dx%d, which downstream does not accept",
                                   session->cameraName().toUtf8().constData(), session->size().width(),
                                   session->size().height()), (nullptr));
                return GST_FLOW_NOT_NEGOTIATED;
            }
            continue;
        case CameraSession::Wait::Ended: {
            gst_buffer_unref(buffer);
            guint timeout;
            bool reconnect;
            GST_OBJECT_LOCK(base);
            timeout = s.reconnectTimeout;
            reconnect = s.reconnect;
            GST_OBJECT_UNLOCK(base);
            const QByteArray name = session->cameraName().toUtf8();
            QByteArray closed;
            {
                std::lock_guard<std::mutex> locker(s.closedLock);
                closed = s.closed.toUtf8();
            }
            if (!closed.isEmpty())
                GST_ELEMENT_ERROR(base, RESOURCE, READ, ("%s", closed.constData()), (nullptr));
            else if (!reconnect)
                GST_ELEMENT_ERROR(base, RESOURCE, READ, ("camera %s was lost (reconnect is off)", name.constData()),
                                  (nullptr));
            else
                GST_ELEMENT_ERROR(base, RESOURCE, READ,
                                  ("camera %s was lost and did not come back within %u s", name.constData(), timeout),
                                  (nullptr));
            return GST_FLOW_ERROR;
        }
        }
        // The time is the running time when the frame came (the base class's); it lasts a period.
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&s.info),
                                                                qMax(1, GST_VIDEO_INFO_FPS_N(&s.info)));
        if (s.discont.exchange(false))
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        if (!packedIsDefault && s.videoMeta) {
            gsize offset[GST_VIDEO_MAX_PLANES] = {0};
            gint stride[GST_VIDEO_MAX_PLANES] = {width * pixelStride};
            gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&s.info), guint(width),
                                           guint(GST_VIDEO_INFO_HEIGHT(&s.info)), 1, offset, stride);
        }
        *out = buffer;
        return GST_FLOW_OK;
    }
}

void finalize(GObject *object)
{
    delete GST_DO3THINK_SRC(object)->state;
    G_OBJECT_CLASS(gst_do3think_src_parent_class)->finalize(object);
}

} // namespace

static void gst_do3think_src_class_init(GstDo3thinkSrcClass *klass)
{
    GST_DEBUG_CATEGORY_INIT(do3think_src_debug, "do3thinksrc", 0, "do3think camera source");
    GObjectClass *object = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *base = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *push = GST_PUSH_SRC_CLASS(klass);
    object->set_property = setProperty;
    object->get_property = getProperty;
    object->finalize = finalize;

    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    const auto live = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    const auto readOnly = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(object, PROP_CAMERA,
        g_param_spec_string("camera", "Camera", "Name of the camera to open; empty opens the first camera found "
                            "(or the one at index)", "", flags));
    g_object_class_install_property(object, PROP_INDEX,
        g_param_spec_int("index", "Index", "Index of the camera in the list discovery gives; -1 chooses by camera",
                         -1, G_MAXINT, -1, flags));
    g_object_class_install_property(object, PROP_COLOR,
        g_param_spec_boolean("color", "Colour", "Colour images (BGRA, opaque; or BGRx where downstream asks for it); false gives 1-byte "
                             "monochrome (GRAY8)", TRUE,
                             flags));
    g_object_class_install_property(object, PROP_SETTINGS,
        g_param_spec_string("settings", "Settings file", "JSON settings file applied after every open and "
                            "recovery, checked as camhost checks it (at most 1 MiB)", nullptr, flags));
    g_object_class_install_property(object, PROP_CAMERA_PLUGIN,
        g_param_spec_string("camera-plugin", "Camera plug-in", "Path of the do3think camera plug-in; empty is the one "
                            "installed beside this element", nullptr, flags));
    g_object_class_install_property(object, PROP_SIMULATOR,
        g_param_spec_boolean("simulator", "Simulator", "Load the simulated libdvp.so (simulated cameras) before the "
                             "plug-in", FALSE, flags));
    g_object_class_install_property(object, PROP_SDK,
        g_param_spec_string("sdk", "SDK", "Path of a libdvp.so to load before the plug-in instead of the one on the "
                            "library path; every element in a process uses the same", nullptr, flags));
    g_object_class_install_property(object, PROP_RECONNECT,
        g_param_spec_boolean("reconnect", "Reconnect", "Re-open a lost camera while the pipeline keeps playing; "
                             "false ends the stream with an error at a loss", TRUE, flags));
    g_object_class_install_property(object, PROP_RECONNECT_TIMEOUT,
        g_param_spec_uint("reconnect-timeout", "Reconnect timeout", "Seconds to keep trying to re-open a lost "
                          "camera before the stream ends with an error; 0 tries forever", 0, G_MAXINT / 1000, 0,
                          flags));
    g_object_class_install_property(object, PROP_FRAMES_PUBLISHED,
        g_param_spec_uint64("frames-published", "Frames published", "Images the camera plug-in published",
                            0, G_MAXUINT64, 0, readOnly));
    g_object_class_install_property(object, PROP_FRAMES_DELIVERED,
        g_param_spec_uint64("frames-delivered", "Frames delivered", "Images pushed downstream",
                            0, G_MAXUINT64, 0, readOnly));
    g_object_class_install_property(object, PROP_FRAMES_MISSED,
        g_param_spec_uint64("frames-missed", "Frames missed", "Images published but overwritten by a newer one "
                            "before the element took them", 0, G_MAXUINT64, 0, readOnly));
    g_object_class_install_property(object, PROP_RECONNECTIONS,
        g_param_spec_uint("reconnections", "Reconnections", "Times a lost camera came back", 0, G_MAXUINT, 0, readOnly));
    // The camera's parameters, from the host vocabulary, on the host's scales.
    for (size_t i = 0; i < offeredProperties().size(); ++i) {
        const hostvocabulary::Entry &e = *offeredProperties()[i];
        const guint id = guint(PROP_FIRST_CAMERA_PROPERTY + i);
        if (e.isParameter()) {
            const gchar *blurb = g_intern_string(
                QStringLiteral("%1, on the host's scale; -1 leaves the camera's value (or the settings file's). "
                               "Changes while playing reach the camera at once")
                    .arg(QString::fromUtf8(e.meaning)).toUtf8().constData());
            g_object_class_install_property(object, id,
                g_param_spec_int(e.id, e.label, blurb, -1, e.high, -1, live));
        } else {
            const gchar *blurb = g_intern_string(
                QStringLiteral("%1; applied once set, otherwise the camera's value (or the settings file's) holds. "
                               "Changes while playing reach the camera at once")
                    .arg(QString::fromUtf8(e.meaning)).toUtf8().constData());
            g_object_class_install_property(object, id, g_param_spec_boolean(e.id, e.label, blurb, FALSE, live));
        }
    }

    gst_element_class_set_static_metadata(element, "do3think camera source", "Source/Video/Hardware",
        "Frames of a camera the do3think plug-in drives; a lost camera is re-opened while the pipeline plays",
        DO3THINK_MAINTAINER);
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    base->start = start;
    base->stop = stop;
    base->get_caps = getCaps;
    base->set_caps = setCaps;
    base->decide_allocation = decideAllocation;
    base->unlock = unlock;
    base->unlock_stop = unlockStop;
    push->create = create;
}

static void gst_do3think_src_init(GstDo3thinkSrc *self)
{
    self->state = new Do3thinkSrcState;
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(GST_BASE_SRC(self), TRUE);
}
