// One camera's pipeline. Threads: the main loop (bus, ticks, status), GStreamer's streaming
// threads (onEncoded: hands buffers to the attached media), the RTSP server's (attach, detach)
// and a state-change thread (opening and closing the camera block).
// GLib's headers first: GIO names a member "signals", which Qt's headers make a keyword.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>

#include "camerafeed.h"

#include "do3thinkcaps.h"
#include "servelog.h"

#include <cstdio>

// Runs one camera's GStreamer pipeline and shares its encoded output among the attached RTSP
// media. start() builds the pipeline from fixed text, fills in the properties and leaves the slow
// move to PLAYING to a separate thread. From then on each encoded sample goes through onEncoded()
// to forward(), which pushes a copy into every appsrc that attach() listed for that encoding,
// under outputsLock_. On the main thread, onBusMessage() records trouble in state_ and tick() acts
// on it, restarting a pipeline that is gone. stopAsync() begins the way down to NULL, and the
// destructor waits for it before it releases any element.
const char *encodingName(Encoding encoding)
{
    return encoding == Encoding::H264 ? "h264" : "lossless";
}

namespace {

// Only fixed text: every value from the configuration is set as a property afterwards, so
// that no camera name or path is ever parsed as a pipeline. The snapshot sink only keeps a
// reference to the newest buffer and never blocks, so it runs on the element's thread; each
// valve stands before its queue, so that an encoding nobody watches costs no thread's wake-up.
// A grey image goes to H.264 by way of BGRA (three equal bytes, exactly): straight to I420,
// videoconvert would copy the full-range grey into the limited-range luma, which a decoder then
// stretches. A colour camera's BGRx passes the first converter untouched. Nothing here reads
// alpha (snapshots are made as RGB32), so colour is asked for as BGRx: the element then skips
// the pass that makes its BGRA opaque.
const char *kPipeline =
    "do3thinksrc name=src ! video/x-raw,format={BGRx,GRAY8} ! tee name=t "
    "t. ! fakesink name=snapshot sync=false async=false enable-last-sample=true "
    "t. ! valve name=valve0 drop=true "
    "   ! queue name=h264queue leaky=downstream max-size-buffers=2 max-size-bytes=0 max-size-time=0 "
    "   ! videoconvert ! video/x-raw,format={BGRA,BGRx} ! videoconvert ! video/x-raw,format=I420 "
    "   ! x264enc name=encoder tune=zerolatency sliced-threads=false threads=1 "
    "   ! video/x-h264,stream-format=byte-stream,alignment=au "
    "   ! appsink name=sink0 sync=false async=false max-buffers=8 drop=true emit-signals=true "
    "t. ! valve name=valve1 drop=true "
    "   ! queue name=rawqueue leaky=downstream max-size-buffers=2 max-size-bytes=0 max-size-time=0 "
    "   ! videoconvert ! video/x-raw,format=RGB "
    "   ! appsink name=sink1 sync=false async=false max-buffers=2 drop=true emit-signals=true";

// Compared with goneAt_ in tick(), so the retry falls on the first tick at or after five seconds,
// not on a timer of its own.
constexpr auto kRetryAfter = std::chrono::seconds(5);

bool sameSize(GstCaps *a, GstCaps *b)
{
    int aw = 0, ah = 0, bw = 0, bh = 0;
    const GstStructure *sa = gst_caps_get_structure(a, 0), *sb = gst_caps_get_structure(b, 0);
    gst_structure_get_int(sa, "width", &aw);
    gst_structure_get_int(sa, "height", &ah);
    gst_structure_get_int(sb, "width", &bw);
    gst_structure_get_int(sb, "height", &bh);
    return aw == bw && ah == bh;
}

// Takes error and warning messages only: whatever is not an error is parsed as a warning.
QString errorText(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else
        gst_message_parse_warning(message, &error, &debug);
    const QString text = QString::fromUtf8(error ? error->message : "unknown");
    // The parse call gave us both the error and the debug text. The message is already copied into
    // the QString, so both can go; either may still be null here.
    g_clear_error(&error);
    g_free(debug);
    return text;
}

} // namespace

CameraFeed::CameraFeed(const serveconfig::Camera &config, const SourceOptions &source)
    : config_(config), source_(source)
{
}

CameraFeed::~CameraFeed()
{
    // Does nothing more than return if the feed is already stopping; the join below then waits for
    // the change to NULL begun earlier. After it the streaming threads have ended, so onEncoded()
    // can no longer run on this object.
    stopAsync();
    if (stateThread_.joinable())
        stateThread_.join();
    std::lock_guard<std::mutex> guard(outputsLock_);
    for (auto &list : outputs_) {
        for (Output &o : list) {
            gst_object_unref(o.appsrc);
            g_object_unref(o.media);
            if (o.caps)
                gst_caps_unref(o.caps);
        }
        list.clear();
    }
    // Each element fetched by name carries a reference of its own besides the pipeline's. The
    // pointers are null if start() failed or never ran.
    for (GstElement *e : {src_, snapshot_, sinks_[0], sinks_[1], valves_[0], valves_[1], pipeline_})
        if (e)
            gst_object_unref(e);
}

bool CameraFeed::start(QString *error)
{
    GError *parseError = nullptr;
    pipeline_ = gst_parse_launch(kPipeline, &parseError);
    // The parser can report an error and still return a partly built pipeline, so the error is
    // tested and not the pointer.
    if (parseError) {
        *error = QStringLiteral("cannot make the pipeline of camera %1: %2").arg(config_.name, QString::fromUtf8(parseError->message));
        g_clear_error(&parseError);
        // The new pipeline has a floating reference: it is first made a real one, then dropped.
        if (pipeline_)
            gst_object_unref(gst_object_ref_sink(pipeline_));
        // A null pipeline_ is what makes stopAsync(), attach() and detach() leave the GStreamer
        // side alone after a failed start.
        pipeline_ = nullptr;
        return false;
    }
    // Takes over the floating reference, so that the pipeline is ours until the destructor
    // releases it.
    gst_object_ref_sink(pipeline_);
    GstBin *bin = GST_BIN(pipeline_);
    src_ = gst_bin_get_by_name(bin, "src");
    snapshot_ = gst_bin_get_by_name(bin, "snapshot");
    // The index is the value of Encoding: sink0 and valve0 belong to H264 (0), sink1 and valve1 to
    // Lossless (1). The names in kPipeline must keep to that order.
    for (int i = 0; i < kEncodings; ++i) {
        const QByteArray n = QByteArray::number(i);
        sinks_[i] = gst_bin_get_by_name(bin, ("sink" + n).constData());
        valves_[i] = gst_bin_get_by_name(bin, ("valve" + n).constData());
        // The handler gets a bare pointer to this feed. That holds because the destructor waits
        // for the state thread before the object goes.
        g_signal_connect(sinks_[i], "new-sample", G_CALLBACK(&CameraFeed::onEncoded), this);
    }
    // The casts matter: g_object_set() takes variable arguments and reads each with the size of
    // the property's type, and the list must end in a null.
    g_object_set(src_, "camera", config_.camera.toUtf8().constData(), "color", gboolean(config_.color),
                 "reconnect-timeout", guint(config_.reconnectTimeout), nullptr);
    // An empty option is not set at all, here and for the two below, so that the element keeps its
    // own default.
    if (!config_.settings.isEmpty())
        g_object_set(src_, "settings", config_.settings.toUtf8().constData(), nullptr);
    if (!source_.cameraPlugin.isEmpty())
        g_object_set(src_, "camera-plugin", source_.cameraPlugin.toUtf8().constData(), nullptr);
    if (!source_.sdk.isEmpty())
        g_object_set(src_, "sdk", source_.sdk.toUtf8().constData(), nullptr);
    GstElement *encoder = gst_bin_get_by_name(bin, "encoder");
    // The preset is an enumeration in x264enc; this call converts the configured text to its
    // value, which a plain g_object_set() would not do.
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", config_.h264Settings.speedPreset.toUtf8().constData());
    g_object_set(encoder, "bitrate", guint(config_.h264Settings.bitrateKbps), "key-int-max",
                 guint(config_.h264Settings.keyInterval), nullptr);
    gst_object_unref(encoder);

    GstBus *bus = gst_element_get_bus(pipeline_);
    busWatch_ = gst_bus_add_watch(bus, &CameraFeed::onBusMessage, this);
    gst_object_unref(bus);
    // True means only that the pipeline was built. A camera that cannot be opened shows up later
    // as an error on the bus.
    runStateChange(GST_STATE_PLAYING, false);
    return true;
}

// At most one state change runs at a time. Joining the previous one can block the caller for as
// long as that change takes, which is why tick() looks at stateBusy_ first.
void CameraFeed::runStateChange(GstState state, bool restart)
{
    if (stateThread_.joinable())
        stateThread_.join();
    // Set before the thread starts; set inside it, a caller could still see false just after this
    // method returns.
    stateBusy_ = true;
    GstElement *pipeline = pipeline_;
    stateThread_ = std::thread([this, pipeline, state, restart] {
        // A pipeline that stopped on an error is first taken down to NULL, so that its elements
        // give up what they hold and open afresh.
        if (restart)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_element_set_state(pipeline, state);
        stateBusy_ = false;
    });
}

void CameraFeed::stopAsync()
{
    // The bus watch goes here, on the main thread, where it runs: the feed itself may end on
    // another (with the last RTSP media that held it).
    if (busWatch_)
        g_source_remove(busWatch_);
    busWatch_ = 0;
    // A second call, such as the destructor's after an earlier stop, ends here and starts no
    // second thread.
    if (stopping_ || !pipeline_)
        return;
    // Set before the change begins: from here tick() starts no retry, and an error is not recorded
    // as "gone".
    stopping_ = true;
    runStateChange(GST_STATE_NULL, false);
}

gboolean CameraFeed::onBusMessage(GstBus *, GstMessage *message, gpointer self)
{
    auto *feed = static_cast<CameraFeed *>(self);
    const QString &name = feed->config_.name;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(message);
        if (gst_structure_has_name(s, "do3think-camera-lost")) {
            feed->state_ = QStringLiteral("lost");
            ++feed->losses_;
            servelog::say(QStringLiteral("camera %1 was lost; its element re-opens it").arg(name));
        } else if (gst_structure_has_name(s, "do3think-camera-back")) {
            feed->state_ = QStringLiteral("streaming");
            feed->opened_ = true;
            gst_structure_get_int(s, "width", &feed->width_);
            gst_structure_get_int(s, "height", &feed->height_);
            servelog::say(QStringLiteral("camera %1 is back at %2x%3").arg(name, QString::number(feed->width_), QString::number(feed->height_)));
        }
        break;
    }
    case GST_MESSAGE_ERROR:
        if (!feed->stopping_ && feed->state_ != QLatin1String("gone") && feed->state_ != QLatin1String("retrying")) {
            feed->error_ = errorText(message);
            // A camera that never opened is not gone: it is tried again, as one that went is.
            feed->state_ = feed->opened_ ? QStringLiteral("gone") : QStringLiteral("retrying");
            feed->goneAt_ = std::chrono::steady_clock::now();
            feed->retryAt_ = QDateTime::currentDateTimeUtc().addMSecs(
                std::chrono::duration_cast<std::chrono::milliseconds>(kRetryAfter).count());
            servelog::say(QStringLiteral("camera %1: %2; trying again in %3 s").arg(name, feed->error_, QString::number(kRetryAfter.count())));
        }
        break;
    case GST_MESSAGE_WARNING:
        servelog::say(QStringLiteral("camera %1: %2").arg(name, errorText(message)));
        break;
    default:
        break;
    }
    return G_SOURCE_CONTINUE;
}

void CameraFeed::tick()
{
    if (!src_)
        return;
    const auto now = std::chrono::steady_clock::now();
    guint64 delivered = 0;
    g_object_get(src_, "frames-delivered", &delivered, nullptr);
    const double seconds = std::chrono::duration<double>(now - lastTick_).count();
    if (seconds > 0.2) {
        fps_ = delivered >= lastDelivered_ ? double(delivered - lastDelivered_) / seconds : 0;
        lastDelivered_ = delivered;
        lastTick_ = now;
    }
    if ((state_ == QLatin1String("opening") || state_ == QLatin1String("reconnecting")) && fps_ > 0) {
        state_ = QStringLiteral("streaming");
        opened_ = true;
        error_.clear();
    }
    const bool waiting = state_ == QLatin1String("gone") || state_ == QLatin1String("retrying");
    if (waiting && !stopping_ && !stateBusy_ && now - goneAt_ >= kRetryAfter) {
        state_ = opened_ ? QStringLiteral("reconnecting") : QStringLiteral("opening");
        retryAt_ = QDateTime();
        lastDelivered_ = 0;
        runStateChange(GST_STATE_PLAYING, true);
    }
}

std::vector<GObject *> CameraFeed::endedMedia() const
{
    std::vector<GObject *> ended;
    std::lock_guard<std::mutex> guard(outputsLock_);
    for (const Output &o : outputs_[int(Encoding::Lossless)])
        if (o.ended)
            ended.push_back(G_OBJECT(g_object_ref(o.media)));
    return ended;
}

CameraFeed::Status CameraFeed::status() const
{
    Status s;
    s.state = state_;
    s.fps = fps_;
    s.losses = losses_;
    s.error = error_;
    s.retryAt = retryAt_;
    if (src_) {
        guint64 published = 0, delivered = 0, missed = 0;
        guint reconnections = 0;
        g_object_get(src_, "frames-published", &published, "frames-delivered", &delivered, "frames-missed", &missed,
                     "reconnections", &reconnections, nullptr);
        s.published = published;
        s.delivered = delivered;
        s.missed = missed;
        s.reconnections = reconnections;
    }
    if (GstSample *sample = lastSample()) {
        s.frameTime = frameTime(sample);
        const GstStructure *caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(caps, "width", &s.width);
        gst_structure_get_int(caps, "height", &s.height);
        gst_sample_unref(sample);
    } else {
        s.width = width_;
        s.height = height_;
    }
    std::lock_guard<std::mutex> guard(outputsLock_);
    for (int e = 0; e < kEncodings; ++e) {
        for (const Output &o : outputs_[e]) {
            // Every client of a shared media has a transport on its stream.
            if (GstRTSPStream *stream = gst_rtsp_media_get_stream(GST_RTSP_MEDIA(o.media), 0)) {
                GList *transports = gst_rtsp_stream_transport_filter(stream, nullptr, nullptr);
                s.clients[e] += int(g_list_length(transports));
                g_list_free_full(transports, g_object_unref);
            }
        }
    }
    return s;
}

GstSample *CameraFeed::lastSample() const
{
    // Stays null before start() and until a first frame has reached the snapshot sink.
    GstSample *sample = nullptr;
    if (snapshot_)
        g_object_get(snapshot_, "last-sample", &sample, nullptr);
    return sample;
}

QDateTime CameraFeed::frameTime(GstSample *sample) const
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !pipeline_)
        return {};
    // The element stamps each frame with the running time it came at; the same frame keeps the
    // time first worked out for it.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (pts == framePts_ && frameTime_.isValid())
        return frameTime_;
    GstClock *clock = gst_element_get_clock(pipeline_);
    if (!clock)
        return {};
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(pipeline_);
    const GstClockTime running = now > base ? now - base : 0;
    const qint64 ageMs = running > pts ? qint64((running - pts) / GST_MSECOND) : 0;
    framePts_ = pts;
    frameTime_ = QDateTime::currentDateTimeUtc().addMSecs(-ageMs);
    return frameTime_;
}

void CameraFeed::setValve(Encoding e, bool open)
{
    // The valve's property says "drop", the opposite of open, hence the negation.
    g_object_set(valves_[int(e)], "drop", gboolean(!open), nullptr);
}

void CameraFeed::attach(Encoding e, GstElement *appsrc, GObject *media)
{
    if (!pipeline_)
        return;
    {
        // The valve follows the list under its lock: a media leaving on another thread at the
        // same time must not close it after this one opened it.
        std::lock_guard<std::mutex> guard(outputsLock_);
        outputs_[int(e)].push_back({GST_ELEMENT(gst_object_ref(appsrc)), G_OBJECT(g_object_ref(media)), nullptr, false, GST_CLOCK_TIME_NONE, false});
        setValve(e, true);
    }
    if (e == Encoding::H264)
        requestKeyFrame();
}

void CameraFeed::requestKeyFrame()
{
    // Upstream from the encoder's sink, so that it reaches the encoder whatever stands between.
    if (pipeline_)
        gst_element_send_event(sinks_[0], gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void CameraFeed::detach(Encoding e, GstElement *appsrc)
{
    std::vector<Output> gone;
    {
        std::lock_guard<std::mutex> guard(outputsLock_);
        auto &list = outputs_[int(e)];
        for (auto it = list.begin(); it != list.end();) {
            if (it->appsrc == appsrc) {
                gone.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        if (list.empty() && pipeline_)
            setValve(e, false);
    }
    for (Output &o : gone) {
        gst_object_unref(o.appsrc);
        g_object_unref(o.media);
        if (o.caps)
            gst_caps_unref(o.caps);
    }
}

// Runs on the encoder's streaming thread.
GstFlowReturn CameraFeed::onEncoded(GstElement *sink, gpointer self)
{
    auto *feed = static_cast<CameraFeed *>(self);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    // No sample comes when the sink is stopping or at its end, so there is nothing to forward.
    if (!sample)
        return GST_FLOW_FLUSHING;
    // Both sinks share this handler; the one that signalled tells the encoding.
    feed->forward(sink == feed->sinks_[0] ? Encoding::H264 : Encoding::Lossless, sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void CameraFeed::forward(Encoding e, GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer)
        return;
    std::lock_guard<std::mutex> guard(outputsLock_);
    for (Output &o : outputs_[int(e)]) {
        if (o.ended)
            continue;
        // A raw stream's size is in its client's SDP: at another size the client would take the
        // pixels for rows of the old one. Its frames end here, and the server ends its session
        // (endedMedia()).
        // H.264 carries a size change in the stream itself (new parameter sets).
        if (e == Encoding::Lossless && o.caps && !sameSize(o.caps, caps)) {
            o.ended = true;
            continue;
        }
        // Frames go to a media once it plays (has a clock): one that came before would wait in
        // its queue and reach the client late, all with one time. Each media runs on a clock
        // base of its own: a frame is stamped with the media's running time as it arrives, put
        // on the grid of the most frames a second the plug-in delivers (within half a frame,
        // and after the one before; a slower camera leaves places empty), the rate that the caps
        // give the encoder too. So a client reads the same rate from the stamps as from the
        // stream.
        GstClock *clock = gst_element_get_clock(o.appsrc);
        if (!clock)
            continue;
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(o.appsrc);
        gst_object_unref(clock);
        if (now < base)
            continue;
        // A client's H.264 begins with a key frame, asked for as it begins to play.
        if (e == Encoding::H264 && !GST_CLOCK_TIME_IS_VALID(o.last) && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
            if (!o.keyAsked)
                requestKeyFrame();
            o.keyAsked = true;
            continue;
        }
        constexpr GstClockTime period = GST_SECOND / DO3THINK_FRAMERATE;
        GstClockTime stamp = (now - base + period / 2) / period * period;
        if (GST_CLOCK_TIME_IS_VALID(o.last) && stamp <= o.last)
            stamp = o.last + period;
        o.last = stamp;
        if (!o.caps || !gst_caps_is_equal(o.caps, caps)) {
            gst_app_src_set_caps(GST_APP_SRC(o.appsrc), caps);
            gst_caps_replace(&o.caps, caps);
        }
        GstBuffer *copy = gst_buffer_copy(buffer); // shares the memory
        GST_BUFFER_PTS(copy) = stamp;
        GST_BUFFER_DTS(copy) = stamp;
        GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
        gst_app_src_push_buffer(GST_APP_SRC(o.appsrc), copy);
    }
}
