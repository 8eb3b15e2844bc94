// do3thinksrc in GStreamer pipelines on the simulated cameras: caps and bytes, properties, a
// loss and a return while playing, the end of a recovery, trigger mode, prompt teardown and
// repeated creation. Built twice: without a Qt application object, as in gst-launch-1.0, and
// inside a QCoreApplication whose event loop runs beside the element.
#include "fixture.h"
#include "gstregistry.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Both names must match the "name" entries in twoCameras(). Their order there gives the colour
// camera index 0 and the monochrome one index 1, which the "by index" row and the expected list of
// known cameras depend on.
const char *const kColor = "GST-COLOR";
const char *const kMono = "GST-MONO";

// Two cameras of small images; gain and contrast ranges equal to the host's scales, so that
// host values arrive unchanged.
std::string twoCameras(const std::string &extra = std::string())
{
    // A non-empty extra lands between the closing bracket of the camera array and the final brace,
    // so it has to start with a comma for the text to remain valid JSON.
    return std::string("{\"cameras\": ["
                       "{\"name\": \"GST-COLOR\", \"width\": 40, \"height\": 30, \"fps\": 50, \"color\": true,"
                       " \"gain\": {\"min\": 0, \"max\": 64, \"default\": 1},"
                       " \"contrast\": {\"min\": 0, \"max\": 200, \"default\": 100}},"
                       "{\"name\": \"GST-MONO\", \"width\": 42, \"height\": 30, \"fps\": 50, \"color\": false}]") +
           extra + "}";
}

// What the host receives for an SDK colour frame: bytes 2, 1, 0 of each pixel and the fourth,
// GetImage's unused 0 (BGRx) or opaque (BGRA).
std::vector<unsigned char> expectedColor(const std::vector<uint8_t> &frame, unsigned char fourth = 0)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 2 < frame.size(); i += 3)
        out.insert(out.end(), {frame[i + 2], frame[i + 1], frame[i], fourth});
    return out;
}

// A default Image stands for "no image". The tests tell a timeout by packed being empty, so any
// path that gives up early must leave packed untouched.
struct Image {
    QString format;
    int width = 0, height = 0;
    bool discont = false;
    bool videoMeta = false;
    // Kept as a number for the alignment check. The buffer is unmapped before readSample()
    // returns, so this must not be turned back into a pointer and read.
    uintptr_t address = 0; // of the first row
    std::vector<unsigned char> packed; // rows without padding, whatever the buffer's stride
};

// A sample's image, read through its caps and video meta as a downstream element reads it.
Image readSample(GstSample *sample)
{
    Image image;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return image;
    image.format = QString::fromLatin1(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)));
    image.width = GST_VIDEO_INFO_WIDTH(&info);
    image.height = GST_VIDEO_INFO_HEIGHT(&info);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    image.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    image.videoMeta = gst_buffer_get_video_meta(buffer) != nullptr;
    GstVideoFrame frame;
    // Returning here leaves format and size filled in but packed empty, so a caller that wants to
    // know whether pixels arrived has to look at packed, not at width.
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return image;
    // The row length without padding: 40 pixels of 4 bytes give 160, 42 pixels of 1 byte give 42.
    // The step from row to row comes from the mapped frame instead, so with a stride of 44 the
    // last 2 bytes of a monochrome row are skipped.
    const int rowBytes = image.width * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
    const auto *data = static_cast<const unsigned char *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    image.address = reinterpret_cast<uintptr_t>(data);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char *row = data + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        image.packed.insert(image.packed.end(), row, row + rowBytes);
    }
    gst_video_frame_unmap(&frame);
    return image;
}

// The bytes GetImage gives for the frame whose stamp the image carries.
bool matchesCamera(const Image &image, const char *camera)
{
    const bool opaque = image.format == QLatin1String("BGRA");
    const bool color = opaque || image.format == QLatin1String("BGRx");
    const int bpp = color ? 4 : 1;
    const int64_t pixels = int64_t(image.width) * image.height;
    if (image.packed.size() != size_t(pixels * bpp))
        return false;
    const uint32_t stamp = camsim::readStamp(image.packed.data(), pixels, bpp, false);
    if (camsim::readStamp(image.packed.data(), pixels, bpp, true) != stamp)
        return false;
    if (color)
        return image.packed == expectedColor(camsim::renderFrame(camera, DVP_FORMAT_RGB24, stamp), opaque ? 255 : 0);
    const std::vector<uint8_t> frame = camsim::renderFrame(camera, DVP_FORMAT_MONO8, stamp);
    return std::equal(image.packed.begin(), image.packed.end(), frame.begin(), frame.end());
}

// A pipeline from a gst-launch description, with what its bus and its source's pad saw, in
// order: "lost", "back", "warning", "error", "buffer" and "buffer+discont".
class Pipeline
{
public:
    explicit Pipeline(const QString &description)
    {
        GError *error = nullptr;
        pipeline_ = gst_parse_launch(description.toUtf8().constData(), &error);
        // gst_parse_launch can return a pipeline and an error together when the fault in the
        // description is recoverable. The error is therefore just logged, and a null pipeline_ is
        // what isValid() reports.
        if (error) {
            qWarning("cannot make %s: %s", qPrintable(description), error->message);
            g_error_free(error);
        }
        if (!pipeline_)
            return;
        GstBus *bus = gst_element_get_bus(pipeline_);
        // A sync handler runs in the thread that posts the message, so events are recorded without
        // a main loop and in the order they happen. It also means that the lists are written from
        // GStreamer's threads, hence lock_.
        gst_bus_set_sync_handler(bus, &Pipeline::onMessage, this, nullptr);
        gst_object_unref(bus);
        // Buffers are watched only at the element named "src". The probe goes in before any state
        // change, so the first buffer of the stream is recorded too.
        if (GstElement *src = element("src")) {
            GstPad *pad = gst_element_get_static_pad(src, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Pipeline::onBuffer, this, nullptr);
            gst_object_unref(pad);
            gst_object_unref(src);
        }
    }
    ~Pipeline()
    {
        if (!pipeline_)
            return;
        // The change to NULL stops the streaming before the handler is removed and the members are
        // destroyed. onMessage() and onBuffer() hold this object as a bare pointer, so the order
        // matters.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        GstBus *bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline_);
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    bool isValid() const { return pipeline_ != nullptr; }
    // Borrowed: the Pipeline keeps the reference and drops it in its destructor, unlike element(),
    // whose result the caller must unref.
    GstElement *get() const { return pipeline_; }
    // A new reference to the element of that name.
    GstElement *element(const char *name) const { return gst_bin_get_by_name(GST_BIN(pipeline_), name); }

    GstStateChangeReturn play() { return setState(GST_STATE_PLAYING); }
    // Live sinks reach PLAYING with their first buffer: a camera waiting for a trigger leaves
    // the change pending.
    bool startPlaying() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    GstStateChangeReturn setState(GstState state)
    {
        // Only an ASYNC result is waited for, up to 10 s, and it stays ASYNC if that time runs
        // out. Other results return at once, among them NO_PREROLL, which a live source gives in
        // PAUSED. With a sink waiting for data, SUCCESS from play() thus means a first buffer
        // arrived.
        const GstStateChangeReturn r = gst_element_set_state(pipeline_, state);
        if (r == GST_STATE_CHANGE_ASYNC)
            return gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND);
        return r;
    }
    GstState state() const
    {
        GstState now = GST_STATE_VOID_PENDING;
        // A timeout of 0 asks for the state as it is now, so a change still in progress does not
        // block the caller.
        gst_element_get_state(pipeline_, &now, nullptr, 0);
        return now;
    }

    // The next image at the appsink of that name, or an empty image after timeoutMs.
    Image pull(const char *sink = "sink", int timeoutMs = 5000) const
    {
        Image image;
        GstElement *e = element(sink);
        if (!e)
            return image;
        // Null also comes back before the timeout when the appsink is at end of stream or has been
        // stopped. readSample() copies the pixels, so the sample can be released here and the
        // Image outlives the pipeline.
        if (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(e), GstClockTime(timeoutMs) * GST_MSECOND)) {
            image = readSample(sample);
            gst_sample_unref(sample);
        }
        gst_object_unref(e);
        return image;
    }

    // Makes the element of that name answer the allocation query with video meta support.
    void offerVideoMeta(const char *name)
    {
        GstElement *e = element(name);
        GstPad *pad = gst_element_get_static_pad(e, "sink");
        // The probe adds the meta to the allocation query on its way into the sink and lets it
        // pass on. Call this before playing, since the source asks about allocation while it
        // negotiates. The named element must exist and have a static pad "sink".
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
                          [](GstPad *, GstPadProbeInfo *info, gpointer) {
                              GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
                              if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION)
                                  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
                              return GST_PAD_PROBE_OK;
                          },
                          nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(e);
    }

    QStringList seen() const
    {
        // The getters return copies made under the lock, because the streaming thread may append
        // while a test searches the list.
        std::lock_guard<std::mutex> locker(lock_);
        return seen_;
    }
    bool hasSeen(const QString &what) const { return seen().contains(what); }
    QString errors() const
    {
        std::lock_guard<std::mutex> locker(lock_);
        return errors_.join('\n');
    }
    QStringList messageCameras(const QString &what) const
    {
        std::lock_guard<std::mutex> locker(lock_);
        return cameras_.value(what);
    }

private:
    void record(const QString &what)
    {
        std::lock_guard<std::mutex> locker(lock_);
        seen_ << what;
    }

    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer self)
    {
        auto *p = static_cast<Pipeline *>(self);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ELEMENT: {
            const GstStructure *s = gst_message_get_structure(message);
            const QString name = QString::fromUtf8(gst_structure_get_name(s));
            // Element messages with another name leave this empty and are skipped, so they cannot
            // disturb the order that the tests check.
            const QString what = name == QLatin1String("do3think-camera-lost")   ? QStringLiteral("lost")
                                 : name == QLatin1String("do3think-camera-back") ? QStringLiteral("back")
                                                                                 : QString();
            if (!what.isEmpty()) {
                // record() takes lock_ itself and std::mutex is not recursive, so it has to be
                // called before the guard below. Swapping the two lines would deadlock the thread
                // that posts the message.
                p->record(what);
                std::lock_guard<std::mutex> locker(p->lock_);
                p->cameras_[what] << QString::fromUtf8(gst_structure_get_string(s, "camera"));
            }
            break;
        }
        case GST_MESSAGE_WARNING:
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gchar *debug = nullptr;
            const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            if (isError)
                gst_message_parse_error(message, &error, &debug);
            else
                gst_message_parse_warning(message, &error, &debug);
            p->record(isError ? QStringLiteral("error") : QStringLiteral("warning"));
            {
                // The guard has its own block and comes after record() for the same reason as
                // above. Warnings leave just their entry in seen_; their text is not kept.
                std::lock_guard<std::mutex> locker(p->lock_);
                if (isError)
                    p->errors_ << QString::fromUtf8(error->message);
            }
            g_error_free(error);
            g_free(debug);
            break;
        }
        default:
            break;
        }
        // Nothing in this class pops messages from the bus, so they are not queued. Whatever a
        // test wants to know about a message must be copied out in this handler.
        return GST_BUS_DROP;
    }

    static GstPadProbeReturn onBuffer(GstPad *, GstPadProbeInfo *info, gpointer self)
    {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        // Buffers go into the same list as the messages, which lets a test ask whether a marked
        // buffer came before or after "back".
        static_cast<Pipeline *>(self)->record(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)
                                                  ? QStringLiteral("buffer+discont")
                                                  : QStringLiteral("buffer"));
        return GST_PAD_PROBE_OK;
    }

    GstElement *pipeline_ = nullptr;
    mutable std::mutex lock_;
    // One entry per event, and it is not cleared while the Pipeline lives. A test that cares about
    // what follows a certain moment notes the size first and searches from there.
    QStringList seen_;
    QStringList errors_;
    // Camera names from the messages, keyed by "lost" or "back". A camera reported twice appears
    // twice, so comparing with a list of one name also checks that there was a single message.
    QMap<QString, QStringList> cameras_;
};

QString source(const QString &properties)
{
    // The name src is what the Pipeline constructor looks up to attach its buffer probe; without
    // it no buffers would be recorded.
    return QStringLiteral("do3thinksrc name=src %1").arg(properties);
}

QString toAppsink(const QString &properties)
{
    // With sync=false the appsink hands over images as they arrive instead of holding them until
    // their timestamp. The name sink is the default that pull() looks for.
    return source(properties) + QStringLiteral(" ! appsink name=sink sync=false");
}

camsim::CameraState stateOf(const char *camera)
{
    // A new snapshot per call, so QTRY_COMPARE and QTRY_VERIFY see changes when they evaluate the
    // expression again.
    camsim::CameraState state;
    camsim::cameraState(camera, &state);
    return state;
}

// Milliseconds that setting the pipeline to NULL took.
qint64 msToTearDown(Pipeline &pipeline)
{
    QElapsedTimer clock;
    clock.start();
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return clock.elapsed();
}

} // namespace

class GstSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This must come before the first GStreamer lookup. The directory is a member so that it
        // lives until all the tests have run.
        QVERIFY(gstregistry::init(registry_));
        GstElementFactory *factory = gst_element_factory_find("do3thinksrc");
        QVERIFY2(factory, "do3thinksrc is not in the registry");
        gst_object_unref(factory);
    }

    // Qt Test calls init() before each data row as well as before each test function, so a test
    // that needs other cameras loads its own scenario in its body.
    void init() { fixture::scenario(twoCameras()); }

    void capsAndBytes_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("colour") << "camera=GST-COLOR" << kColor << "BGRA" << 40 << 30;
        // Asked for, GetImage's bytes as they are.
        QTest::newRow("colour, BGRx") << "camera=GST-COLOR ! video/x-raw,format=BGRx" << kColor << "BGRx" << 40 << 30;
        // 42 one-byte pixels are not a multiple of 4, GStreamer's default stride for GRAY8.
        QTest::newRow("monochrome") << "camera=GST-MONO color=false" << kMono << "GRAY8" << 42 << 30;
        QTest::newRow("by index") << "index=1 color=false" << kMono << "GRAY8" << 42 << 30;
        QTest::newRow("the first camera") << "" << kColor << "BGRA" << 40 << 30;
    }
    void capsAndBytes()
    {
        QFETCH(QString, properties);
        QFETCH(QString, camera);
        QFETCH(QString, format);
        QFETCH(int, width);
        QFETCH(int, height);
        // Packed monochrome rows of 42 bytes are not GStreamer's default stride (a multiple of
        // 4): a sink that takes a video meta gets one, any other gets the rows spread out.
        const bool packedIsDefault = (width * (format == "GRAY8" ? 1 : 4)) % 4 == 0;
        for (const bool takesMeta : {false, true}) {
            Pipeline p(toAppsink(properties));
            QVERIFY(p.isValid());
            if (takesMeta)
                p.offerVideoMeta("sink");
            QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
            for (int i = 0; i < 3; ++i) {
                const Image image = p.pull();
                QCOMPARE(image.format, format);
                QCOMPARE(image.width, width);
                QCOMPARE(image.height, height);
                QCOMPARE(image.videoMeta, takesMeta && !packedIsDefault);
                QCOMPARE(image.address % 64, uintptr_t(0)); // from the element's pool of image memory
                QVERIFY(matchesCamera(image, camera.toUtf8().constData()));
            }
            QVERIFY2(p.errors().isEmpty(), qPrintable(p.errors()));
        }
        // And through a real consumer, with no caps filter.
        Pipeline p(source(properties) + " ! videoconvert ! appsink name=sink sync=false");
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        QVERIFY(matchesCamera(p.pull(), camera.toUtf8().constData()));
    }

    void buffersCarryRunningTime()
    {
        Pipeline p(toAppsink("camera=GST-COLOR"));
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        GstElement *sink = p.element("sink");
        GstClockTime previous = 0;
        for (int i = 0; i < 3; ++i) {
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
            QVERIFY(sample);
            const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
            // A frame lasts the caps' period, the plug-in's 20 a second.
            const GstClockTime duration = GST_BUFFER_DURATION(gst_sample_get_buffer(sample));
            gst_sample_unref(sample);
            QCOMPARE(duration, GstClockTime(GST_SECOND / 20));
            QVERIFY(GST_CLOCK_TIME_IS_VALID(pts));
            QVERIFY(i == 0 || pts > previous);
            previous = pts;
        }
        gst_object_unref(sink);
    }

    void propertiesReachTheCamera()
    {
        Pipeline p(toAppsink("camera=GST-COLOR gain=32 hmirror=true"));
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        // Waiting for an image makes sure that the camera is open and streaming before its state
        // is read.
        QVERIFY(!p.pull().packed.empty());
        QCOMPARE(stateOf(kColor).gain, 32.0f);
        QVERIFY(stateOf(kColor).flipHorizontal);
        QVERIFY(!stateOf(kColor).flipVertical); // not given: left as the camera has it
        GstElement *src = p.element("src");
        g_object_set(src, "contrast", 150, "vmirror", TRUE, "hmirror", FALSE, nullptr);
        // Properties set during play take effect some time after g_object_set returns, so these
        // checks poll, unlike the ones above on values given before the start.
        QTRY_COMPARE(stateOf(kColor).contrast, 150);
        QTRY_VERIFY(stateOf(kColor).flipVertical);
        QTRY_VERIFY(!stateOf(kColor).flipHorizontal);
        QCOMPARE(p.state(), GST_STATE_PLAYING);
        // g_object_get writes through a bare pointer of the property's own width, so the variable
        // must be a guint64; a 32-bit one would be overrun.
        guint64 delivered = 0;
        g_object_get(src, "frames-delivered", &delivered, nullptr);
        QVERIFY(delivered >= 1);
        gst_object_unref(src);
    }

    // Images published while the sink pulls nothing are counted as missed: the camera publishes
    // 50 a second, the sink holds one and takes two, half a second apart.
    void framesMissedCountsTheOverwrittenImages()
    {
        // A sink that holds one buffer: the source waits in between.
        Pipeline p(source("camera=GST-COLOR") + " ! appsink name=sink sync=false max-buffers=1");
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        QVERIFY(!p.pull().packed.empty());
        QTest::qWait(600);
        QVERIFY(!p.pull().packed.empty());
        QVERIFY(!p.pull().packed.empty());
        // The images published meanwhile are counted at the source's next poll.
        const std::unique_ptr<GstElement, void (*)(gpointer)> src(p.element("src"), gst_object_unref);
        guint64 published = 0, delivered = 0, missed = 0;
        const auto read = [&] {
            g_object_get(src.get(), "frames-missed", &missed, "frames-published", &published, "frames-delivered", &delivered,
                         nullptr);
            return missed;
        };
        QTRY_VERIFY_WITH_TIMEOUT(read() >= 5, 3000);
        read();
        const QString counts = QStringLiteral("published %1, delivered %2, missed %3").arg(published).arg(delivered).arg(missed);
        QVERIFY2(missed <= published, qPrintable(counts));
        QVERIFY2(delivered + missed <= published + 2, qPrintable(counts)); // two may be on their way
        QVERIFY2(published - missed <= delivered + 2, qPrintable(counts));
    }

    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("applied") << QByteArray("{\"gain\": 16, \"HMirror\": true}") << QString();
        QTest::newRow("unknown key") << QByteArray("{\"gian\": 16}") << "gian";
        // One above the maximum of 64 that twoCameras() gives the gain. If that range changes,
        // this value has to change with it.
        QTest::newRow("out of range") << QByteArray("{\"gain\": 65}") << "gain";
        QTest::newRow("wrong type") << QByteArray("{\"gain\": \"high\"}") << "gain";
        QTest::newRow("not JSON") << QByteArray("{") << "settings file";
    }
    void settingsFile()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QFile file(dir.filePath("site.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(document);
        // Closing flushes the text to disk, so the element reads the whole document when the
        // pipeline starts.
        file.close();
        // A property given beside the file wins over it.
        Pipeline p(toAppsink(QStringLiteral("camera=GST-COLOR settings=%1 vmirror=true").arg(file.fileName())));
        if (error.isEmpty()) {
            QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
            QCOMPARE(stateOf(kColor).gain, 16.0f);
            QVERIFY(stateOf(kColor).flipHorizontal);
            // The file does not mention vmirror. This flip comes from the launch line while gain
            // 16 and the horizontal flip come from the file, so the accepted row shows that the
            // two are combined.
            QVERIFY(stateOf(kColor).flipVertical);
        } else {
            QCOMPARE(p.play(), GST_STATE_CHANGE_FAILURE);
            QVERIFY2(p.errors().contains(error) && p.errors().contains("site.json"), qPrintable(p.errors()));
        }
    }

    void lossAndReturnWhilePlaying()
    {
        // hmirror=true differs from the camera's default, which is what makes it visible later
        // that the properties were applied again after the return.
        Pipeline p(toAppsink("camera=GST-COLOR hmirror=true"));
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        QVERIFY(!p.pull().packed.empty());
        QVERIFY(camsim::disconnect(kColor));
        QTRY_VERIFY_WITH_TIMEOUT(p.hasSeen("lost"), 5000);
        QVERIFY(p.hasSeen("warning"));
        QCOMPARE(p.state(), GST_STATE_PLAYING);
        QVERIFY(camsim::reconnect(kColor));
        QTRY_VERIFY_WITH_TIMEOUT(p.hasSeen("back"), 10000);
        // Frames come again, the properties hold again on the camera that came back with its
        // defaults, and the first buffer after the return is marked.
        const qsizetype before = p.seen().size();
        Image image;
        // Frames from before the loss may still be queued, so images are pulled until the marked
        // one is seen by the probe or reaches the sink. An empty image, after 5 s without a frame,
        // also ends the loop and fails the next check.
        do
            image = p.pull();
        while (!image.packed.empty() && p.seen().indexOf("buffer+discont", int(before)) < 0 && !image.discont);
        QVERIFY(!image.packed.empty());
        QVERIFY(matchesCamera(image, kColor));
        QTRY_VERIFY(stateOf(kColor).flipHorizontal);
        const QStringList seen = p.seen();
        const int back = seen.indexOf("back");
        // An example: in "buffer+discont buffer lost warning back buffer+discont", back is 4 and
        // firstAfter is 5. mid(1, back) below then covers entries 1 to 4, leaving out the opening
        // buffer, which may be marked.
        const int firstAfter = seen.indexOf(QRegularExpression("buffer.*"), back);
        QVERIFY2(firstAfter > back && seen.at(firstAfter) == "buffer+discont", qPrintable(seen.join(' ')));
        QCOMPARE(seen.mid(1, back).count("buffer+discont"), 0); // only the first buffer of the stream before
        QCOMPARE(p.messageCameras("lost"), QStringList{kColor});
        QCOMPARE(p.messageCameras("back"), QStringList{kColor});
        QCOMPARE(p.state(), GST_STATE_PLAYING);
        QVERIFY2(!p.hasSeen("error"), qPrintable(p.errors()));
        GstElement *src = p.element("src");
        guint reconnections = 0;
        g_object_get(src, "reconnections", &reconnections, nullptr);
        QCOMPARE(reconnections, 1u);
        gst_object_unref(src);
    }

    void returnAtAnotherSize_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<QString>("camera");
        QTest::newRow("colour") << "camera=GST-COLOR" << kColor;
        QTest::newRow("monochrome") << "camera=GST-MONO color=false" << kMono;
    }
    void returnAtAnotherSize()
    {
        QFETCH(QString, properties);
        QFETCH(QString, camera);
        const QByteArray name = camera.toUtf8();
        Pipeline p(source(properties) + " ! videoconvert ! appsink name=sink sync=false");
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        QVERIFY(!p.pull().packed.empty());
        // Set before the disconnection so that it is in force when the camera returns. 64x50
        // differs from both cameras' own sizes, so a stale image cannot pass for a new one.
        QVERIFY(camsim::returnAtResolution(name.constData(), 64, 50));
        QVERIFY(camsim::disconnect(name.constData()));
        QTRY_VERIFY_WITH_TIMEOUT(p.hasSeen("lost"), 5000);
        QVERIFY(camsim::reconnect(name.constData()));
        QTRY_VERIFY_WITH_TIMEOUT(p.hasSeen("back"), 10000);
        Image image;
        // Images of the old size can still wait in the appsink, so up to 20 are passed over. If
        // none is 64 wide, the comparison after the loop fails.
        for (int i = 0; i < 20 && image.width != 64; ++i)
            image = p.pull();
        QCOMPARE(image.width, 64);
        QCOMPARE(image.height, 50);
        QVERIFY(matchesCamera(image, name.constData()));
        QCOMPARE(p.state(), GST_STATE_PLAYING);
        QVERIFY2(!p.hasSeen("error"), qPrintable(p.errors()));
    }

    void recoveryEndsWithAnError_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("warns"); // "re-opening it" first: only where a re-opening follows
        QTest::newRow("reconnect off") << "reconnect=false" << "reconnect is off" << false;
        QTest::newRow("time runs out") << "reconnect-timeout=1" << "did not come back within 1 s" << true;
    }
    void recoveryEndsWithAnError()
    {
        QFETCH(QString, properties);
        QFETCH(QString, says);
        QFETCH(bool, warns);
        Pipeline p(toAppsink("camera=GST-COLOR " + properties));
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        QVERIFY(!p.pull().packed.empty());
        QVERIFY(camsim::disconnect(kColor));
        QTRY_VERIFY_WITH_TIMEOUT(p.hasSeen("error"), 10000);
        QVERIFY2(p.errors().contains(kColor) && p.errors().contains(says), qPrintable(p.errors()));
        // The "lost" message is expected in both rows, the warning just in the one where the
        // element tries to re-open the camera.
        QCOMPARE(p.hasSeen("warning"), warns);
        QVERIFY(p.hasSeen("lost"));
    }

    void triggerModeHasNoTimeout()
    {
        Pipeline p(toAppsink("camera=GST-COLOR trigger=true"));
        // play() would wait up to 10 s for a first buffer, which may not come before a trigger.
        QVERIFY(p.startPlaying());
        QTRY_VERIFY(stateOf(kColor).trigger);
        // Whatever frames came before trigger mode took hold, then seconds with none.
        while (!p.pull("sink", 1500).packed.empty()) {
        }
        QVERIFY(p.pull("sink", 1500).packed.empty());
        QVERIFY2(!p.hasSeen("error") && !p.hasSeen("warning"), qPrintable(p.errors()));
        QVERIFY(camsim::trigger(kColor));
        const Image image = p.pull();
        QVERIFY(!image.packed.empty());
        QVERIFY(matchesCamera(image, kColor));
    }

    void teardownIsPrompt_data()
    {
        QTest::addColumn<QString>("waiting");
        QTest::newRow("streaming") << "streaming";
        QTest::newRow("for a trigger") << "trigger";
        QTest::newRow("during a recovery") << "recovery";
        QTest::newRow("during a recovery, lost calls wait") << "slow recovery";
        QTest::newRow("paused") << "paused";
    }
    void teardownIsPrompt()
    {
        QFETCH(QString, waiting);
        // An SDK that takes its time over a lost camera: its close waits the link timeout.
        const bool slow = waiting == "slow recovery";
        if (slow)
            fixture::scenario(twoCameras(R"(, "sdk": {"lostCalls": "wait"})"));
        Pipeline p(toAppsink(waiting == "trigger" ? "camera=GST-COLOR trigger=true" : "camera=GST-COLOR"));
        QVERIFY(p.startPlaying());
        if (waiting == "trigger") {
            QTRY_VERIFY(stateOf(kColor).trigger);
            while (!p.pull("sink", 500).packed.empty()) { // the frames from before trigger mode
            }
        } else {
            QVERIFY(!p.pull().packed.empty());
        }
        if (waiting == "recovery" || slow) {
            QVERIFY(camsim::disconnect(kColor));
            QTRY_VERIFY_WITH_TIMEOUT(p.hasSeen("lost"), 5000);
            QTest::qSleep(600); // into the back-off and its attempts
        } else if (waiting == "paused") {
            QCOMPARE(p.setState(GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
        }
        const qint64 took = msToTearDown(p);
        QVERIFY2(took < (slow ? 2000 : 1000), qPrintable(QStringLiteral("setting the pipeline to NULL took %1 ms").arg(took)));
        QCOMPARE(stateOf(kColor).open, false);
    }

    // Discovery that takes seconds (network cameras' address probes; here a slow refresh) holds
    // no state change: one from another thread meanwhile goes through at once. A pipeline set to
    // NULL then is so within a second; one left playing streams once the camera is open, or ends
    // with the open's error.
    void aSlowDiscovery_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<QString>("then");
        QTest::newRow("set to NULL meanwhile") << "camera=GST-COLOR" << "null";
        QTest::newRow("streams once open") << "camera=GST-COLOR" << "frames";
        QTest::newRow("no such camera") << "camera=NOPE" << "error";
    }
    void aSlowDiscovery()
    {
        QFETCH(QString, properties);
        QFETCH(QString, then);
        constexpr int kWalkMs = 3000;
        camsim::Fault slow;
        slow.function = "dvpRefresh";
        slow.delayMs = kWalkMs;
        // Only one refresh is slowed, for 3 s; later ones run at normal speed.
        slow.count = 1;
        camsim::injectFault(slow);
        Pipeline p(toAppsink(properties));
        QElapsedTimer clock;
        clock.start();
        // The state change is made from a second thread so that this one can ask for NULL even if
        // the first call blocks. The 100 ms pause below gives it time to get into the slow
        // refresh.
        std::thread player([&p] { gst_element_set_state(p.get(), GST_STATE_PLAYING); });
        QTest::qSleep(100);
        if (then == "null") {
            const qint64 ms = msToTearDown(p);
            // The thread is joined before any check. A failing QVERIFY returns from the function,
            // and destroying a std::thread that is still joinable ends the whole process.
            player.join();
            QVERIFY2(ms < 1000, "setting the pipeline to NULL took a second or more");
            // The walk ends later, and the camera it then opens is closed again, with nothing posted.
            QTRY_VERIFY_WITH_TIMEOUT(!camsim::journalTexts("dvpClose").empty(), 2 * kWalkMs);
            QCOMPARE(stateOf(kColor).open, false);
            QVERIFY2(!p.hasSeen("error") && !p.hasSeen("buffer"), qPrintable(p.seen().join(' ')));
            return;
        }
        player.join();
        // Half the delay, 1500 ms, separates a call that returned at once from one that sat
        // through the 3000 ms walk, with room for a slow machine.
        QVERIFY2(clock.elapsed() < kWalkMs / 2, "the change to PLAYING waited for the discovery");
        if (then == "frames") {
            const Image image = p.pull("sink", 10000);
            QVERIFY(matchesCamera(image, kColor));
        } else {
            // The state change has already returned, so the missing camera can be reported only on
            // the bus. In cannotStart() the same camera name, without the delay, makes the change
            // itself fail.
            QTRY_VERIFY_WITH_TIMEOUT(p.hasSeen("error"), 10000);
            QVERIFY2(p.errors().contains("no camera NOPE"), qPrintable(p.errors()));
        }
    }

    void severalCamerasInOnePipeline()
    {
        // Only the colour source is named src, so the buffer probe watches that one. The two
        // appsinks have names of their own, which pull() is given.
        Pipeline p("do3thinksrc name=src camera=GST-COLOR ! appsink name=colour sync=false "
                   "do3thinksrc camera=GST-MONO color=false ! appsink name=mono sync=false");
        QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
        for (int i = 0; i < 3; ++i) {
            const Image colour = p.pull("colour");
            const Image mono = p.pull("mono");
            QVERIFY(matchesCamera(colour, kColor));
            QVERIFY(matchesCamera(mono, kMono));
        }
    }

    void manyCycles()
    {
        for (int i = 0; i < 50; ++i) {
            // Even rounds use the colour camera and odd ones the monochrome, 25 each. The Pipeline
            // is destroyed at the end of its round, so the checks after the loop run with no
            // pipeline left.
            Pipeline p(toAppsink(i % 2 ? "camera=GST-MONO color=false" : "camera=GST-COLOR"));
            QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
            QVERIFY(!p.pull().packed.empty());
        }
        QCOMPARE(stateOf(kColor).open, false);
        QCOMPARE(stateOf(kMono).open, false);
    }

    void cannotStart_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<QString>("says");
        QTest::newRow("no such camera") << "camera=NOPE" << "no camera NOPE; known cameras: GST-COLOR (0), GST-MONO (1)";
        QTest::newRow("no such index") << "index=5" << "no camera index 5";
        QTest::newRow("no plug-in") << "camera-plugin=/nonexistent/libdo3think.so"
                                    << "cannot load the plug-in /nonexistent/libdo3think.so: no such file";
        QTest::newRow("no settings file") << "settings=/nonexistent/site.json" << "settings file /nonexistent/site.json";
        QTest::newRow("another SDK than the one loaded")
            << "sdk=" DO3THINK_GST_PLUGIN_DIR "/libgstdo3think.so" << "every camera in one process uses the same libdvp.so";
    }
    void cannotStart()
    {
        QFETCH(QString, properties);
        QFETCH(QString, says);
        Pipeline p(toAppsink(properties));
        QCOMPARE(p.play(), GST_STATE_CHANGE_FAILURE);
        QVERIFY2(p.errors().contains(says), qPrintable(p.errors()));
    }

    // In a process of its own, whose element has loaded nothing yet: a pipeline whose plug-in or
    // SDK cannot load leaves nothing behind, and the next one, with the simulator named as a file,
    // plays; the same file reached by the library path, or by simulator=true, is the same library.
    void aFailedLoadLeavesNothingBehind()
    {
        // The parent starts its own executable again with the variable set and this one function
        // as argument. The variable sends the child past this block; without it the child would
        // start another child in turn.
        if (qEnvironmentVariableIsEmpty("DO3THINK_FRESH_PROCESS")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DO3THINK_FRESH_PROCESS", "1");
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The link is resolved here, in the parent, to the path of the test program. The
            // child's merged output is read back if it fails, so its messages appear in the
            // parent's report.
            child.start(QFileInfo("/proc/self/exe").canonicalFilePath(), {"aFailedLoadLeavesNothingBehind"});
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
            return;
        }
        // The failing pipelines must come first: once a good one has loaded the library, the
        // process no longer shows what a failed first load leaves behind.
        for (const char *bad : {"camera-plugin=/nonexistent/libdo3think.so", "sdk=/nonexistent/libdvp.so"}) {
            Pipeline p(toAppsink(bad));
            QCOMPARE(p.play(), GST_STATE_CHANGE_FAILURE);
        }
        // The file path comes first and settles which library the process uses. The empty
        // properties and simulator=true can then play only if they lead to that same library.
        for (const char *good : {"sdk=" DO3THINK_GST_PLUGIN_DIR "/../libdvp.so", "", "simulator=true"}) {
            Pipeline p(toAppsink(QStringLiteral("camera=GST-MONO color=false ") + good));
            QCOMPARE(p.play(), GST_STATE_CHANGE_SUCCESS);
            QVERIFY2(!p.pull().packed.empty(), good);
        }
        // By now a library is in use, so naming another file must fail, and the error has to give
        // the canonical path of the one already loaded.
        Pipeline other(toAppsink("sdk=" DO3THINK_GST_PLUGIN_DIR "/libgstdo3think.so"));
        QCOMPARE(other.play(), GST_STATE_CHANGE_FAILURE);
        QVERIFY2(other.errors().contains(QFileInfo(DO3THINK_GST_PLUGIN_DIR "/../libdvp.so").canonicalFilePath()),
                 qPrintable(other.errors()));
    }

    // The plug-in's own reason reaches the ERROR when the camera does not open.
    void anOpenFailureSaysWhy()
    {
        camsim::Fault refused;
        refused.function = "dvpOpenByName";
        camsim::injectFault(refused);
        Pipeline p(toAppsink("camera=GST-COLOR"));
        QCOMPARE(p.play(), GST_STATE_CHANGE_FAILURE);
        // The error text was recorded while the change failed, so the fault can go before the
        // texts are checked, and a failing check does not leave it set.
        camsim::clearFaults();
        QVERIFY2(p.errors().contains("the plug-in says: open Do3think fail, error is :"), qPrintable(p.errors()));
        // The reason names the camera already: said once.
        QVERIFY2(p.errors().startsWith("cannot open camera GST-COLOR: open failed"), qPrintable(p.errors()));
    }

    void noCamerasAtAll()
    {
        // This replaces the two cameras that init() has just loaded. An empty list has its own
        // message, distinct from the one for a name or index that does not exist.
        fixture::scenario("{\"cameras\": []}");
        Pipeline p(toAppsink(""));
        QCOMPARE(p.play(), GST_STATE_CHANGE_FAILURE);
        QVERIFY2(p.errors().contains("no cameras were found"), qPrintable(p.errors()));
    }

private:
    QTemporaryDir registry_;
};

#ifdef DO3THINK_WITH_QT_APPLICATION
// The slots are the same in both builds and must pass with and without a QCoreApplication, so none
// of them may rely on one being there.
QTEST_GUILESS_MAIN(GstSourceTest)
#else
QTEST_APPLESS_MAIN(GstSourceTest)
#endif
#include "tst_gstsrc.moc"
