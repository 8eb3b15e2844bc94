// GStreamer's view of the do3think plug-in on the simulated cameras: its metadata, the element's
// caps and property texts as gst-inspect shows them, and the device provider that lists each
// camera with its name and caps and makes a do3thinksrc for it.
#include "fixture.h"
#include "gstregistry.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two cameras of sizes no other test uses, so that a device's caps can only be the camera's.
const char *const kScenario = "{\"cameras\": ["
                              "{\"name\": \"DEV-COLOR\", \"width\": 52, \"height\": 36, \"fps\": 50, \"color\": true},"
                              "{\"name\": \"DEV-MONO\", \"width\": 44, \"height\": 26, \"fps\": 50, \"color\": false}]}";

struct Device {
    QString name;
    QString deviceClass;
    QString caps;
    QString camera; // the property of the element the device makes
};

template <typename T>
struct Unref {
    void operator()(T *object) const { gst_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

// The provider's devices, read as an application reads them.
QList<Device> devices()
{
    QList<Device> found;
    Ref<GstDeviceProvider> provider(gst_device_provider_factory_get_by_name("do3thinkdeviceprovider"));
    if (!provider)
        return found;
    GList *list = gst_device_provider_get_devices(provider.get());
    for (GList *item = list; item; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        Device d;
        gchar *name = gst_device_get_display_name(device);
        gchar *deviceClass = gst_device_get_device_class(device);
        GstCaps *caps = gst_device_get_caps(device);
        gchar *capsText = gst_caps_to_string(caps);
        d.name = QString::fromUtf8(name);
        d.deviceClass = QString::fromUtf8(deviceClass);
        d.caps = QString::fromUtf8(capsText);
        if (GstElement *element = gst_device_create_element(device, nullptr)) {
            gchar *camera = nullptr;
            g_object_get(element, "camera", &camera, nullptr);
            d.camera = QString::fromUtf8(camera);
            g_free(camera);
            gst_object_unref(gst_object_ref_sink(element));
        }
        g_free(name);
        g_free(deviceClass);
        g_free(capsText);
        gst_caps_unref(caps);
        found << d;
    }
    g_list_free_full(list, gst_object_unref);
    return found;
}

// What the element negotiates with a sink that takes anything: opaque colour.
QString fixedCaps(int width, int height)
{
    return QStringLiteral("video/x-raw, format=(string)BGRA, width=(int)%1, height=(int)%2, "
                          "framerate=(fraction)20/1")
        .arg(width)
        .arg(height);
}

// What a device offers: opaque colour first, then GetImage's bytes as they are.
QString deviceCaps(int width, int height)
{
    return fixedCaps(width, height) + QStringLiteral("; video/x-raw, format=(string)BGRx, width=(int)%1, "
                                                     "height=(int)%2, framerate=(fraction)20/1")
                                          .arg(width)
                                          .arg(height);
}

// A pipeline from a launch line, set to NULL and freed with it.
struct Pipeline {
    explicit Pipeline(const char *description) : element(gst_parse_launch(description, nullptr)) {}
    explicit Pipeline(GstElement *bin) : element(bin) {}
    ~Pipeline()
    {
        if (element) {
            gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
        }
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    bool play()
    {
        return element && gst_element_set_state(element, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    // The caps of the first sample at the appsink "sink", as text; empty after 5 s without one.
    QString sampleCaps()
    {
        Ref<GstElement> sink(gst_bin_get_by_name(GST_BIN(element), "sink"));
        if (!sink)
            return QString();
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND);
        if (!sample)
            return QString();
        gchar *text = gst_caps_to_string(gst_sample_get_caps(sample));
        const QString caps = QString::fromUtf8(text);
        g_free(text);
        gst_sample_unref(sample);
        return caps;
    }

    GstElement *element;
};

} // namespace

class GstPluginTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(gstregistry::init(registry_));
        Ref<GstPlugin> plugin(gst_registry_find_plugin(gst_registry_get(), "do3think"));
        QVERIFY2(plugin, "the do3think plug-in is not in the registry");
    }

    void init() { fixture::scenario(kScenario); }

    // gst-inspect must show the plug-in's real licence, package, origin and author, not
    // GStreamer's placeholders or a local address.
    void metadata()
    {
        Ref<GstPlugin> plugin(gst_registry_find_plugin(gst_registry_get(), "do3think"));
        QVERIFY(plugin);
        QCOMPARE(QString::fromUtf8(gst_plugin_get_license(plugin.get())), QStringLiteral("Proprietary"));
        QCOMPARE(QString::fromUtf8(gst_plugin_get_package(plugin.get())), QStringLiteral(DO3THINK_GST_PACKAGE));
        QCOMPARE(QString::fromUtf8(gst_plugin_get_origin(plugin.get())), QStringLiteral(DO3THINK_HOMEPAGE));
        QCOMPARE(QString::fromUtf8(gst_plugin_get_source(plugin.get())), QStringLiteral("do3think"));
        Ref<GstElementFactory> element(gst_element_factory_find("do3thinksrc"));
        QVERIFY(element);
        QCOMPARE(QString::fromUtf8(gst_element_factory_get_metadata(element.get(), GST_ELEMENT_METADATA_AUTHOR)),
                 QStringLiteral(DO3THINK_MAINTAINER));
        Ref<GstDeviceProviderFactory> provider(gst_device_provider_factory_find("do3thinkdeviceprovider"));
        QVERIFY2(provider, "no device provider do3thinkdeviceprovider");
        QCOMPARE(QString::fromUtf8(gst_device_provider_factory_get_metadata(provider.get(),
                                                                            GST_ELEMENT_METADATA_AUTHOR)),
                 QStringLiteral(DO3THINK_MAINTAINER));
        for (const QString &text : {QString::fromUtf8(gst_plugin_get_origin(plugin.get())),
                                    QStringLiteral(DO3THINK_MAINTAINER)})
            QVERIFY2(!text.contains(QLatin1String("localhost")), qPrintable(text));
    }

    // The trigger property must tell a user that frames stop until a trigger comes.
    void triggerText()
    {
        Ref<GstElement> element(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("do3thinksrc", nullptr))));
        QVERIFY(element);
        GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element.get()), "trigger");
        QVERIFY(spec);
        const QString blurb = QString::fromUtf8(g_param_spec_get_blurb(spec));
        QVERIFY2(blurb.contains(QLatin1String("frames stop until")), qPrintable(blurb));
    }

    // The caps carry the plug-in's pace, 20 frames a second, in the template and in the caps the
    // element negotiates, so that a muxer writes that rate and not a clock tick.
    void framerate()
    {
        Ref<GstElementFactory> factory(gst_element_factory_find("do3thinksrc"));
        QVERIFY(factory);
        GstCaps *templ = nullptr;
        for (const GList *t = gst_element_factory_get_static_pad_templates(factory.get()); t; t = t->next)
            templ = gst_static_caps_get(&static_cast<GstStaticPadTemplate *>(t->data)->static_caps);
        QVERIFY(templ);
        const GstStructure *s = gst_caps_get_structure(templ, 0);
        int n = -1, d = -1;
        QVERIFY(gst_structure_get_fraction(s, "framerate", &n, &d));
        QCOMPARE(n, 20);
        QCOMPARE(d, 1);
        gst_caps_unref(templ);

        Pipeline pipeline("do3thinksrc camera=DEV-COLOR ! appsink name=sink sync=false");
        QVERIFY(pipeline.play());
        QCOMPARE(pipeline.sampleCaps(), fixedCaps(52, 36));
    }

    // Each camera is a device: its name, class and caps at its size, and an element for it.
    void deviceList()
    {
        const QList<Device> found = devices();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).name, QStringLiteral("DEV-COLOR"));
        QCOMPARE(found.at(0).deviceClass, QStringLiteral("Video/Source"));
        QCOMPARE(found.at(0).caps, deviceCaps(52, 36));
        QCOMPARE(found.at(0).camera, QStringLiteral("DEV-COLOR"));
        QCOMPARE(found.at(1).name, QStringLiteral("DEV-MONO"));
        QCOMPARE(found.at(1).caps, deviceCaps(44, 26));
        QCOMPARE(found.at(1).camera, QStringLiteral("DEV-MONO"));
    }

    // An application finds the cameras through a device monitor, as gst-device-monitor-1.0 does.
    void deviceMonitor()
    {
        Ref<GstDeviceMonitor> monitor(gst_device_monitor_new());
        QVERIFY(gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr) > 0);
        QVERIFY(gst_device_monitor_start(monitor.get()));
        QStringList names;
        GList *list = gst_device_monitor_get_devices(monitor.get());
        for (GList *item = list; item; item = item->next) {
            gchar *name = gst_device_get_display_name(GST_DEVICE(item->data));
            names << QString::fromUtf8(name);
            g_free(name);
        }
        g_list_free_full(list, gst_object_unref);
        gst_device_monitor_stop(monitor.get());
        QVERIFY2(names.contains(QStringLiteral("DEV-COLOR")) && names.contains(QStringLiteral("DEV-MONO")),
                 qPrintable(names.join(", ")));
    }

    // The element a device makes streams its camera.
    void deviceElementStreams()
    {
        Ref<GstDeviceProvider> provider(gst_device_provider_factory_get_by_name("do3thinkdeviceprovider"));
        QVERIFY(provider);
        GList *list = gst_device_provider_get_devices(provider.get());
        QVERIFY(g_list_length(list) == 2);
        GstElement *source = gst_device_create_element(GST_DEVICE(g_list_nth_data(list, 1)), "src");
        g_list_free_full(list, gst_object_unref);
        QVERIFY(source);
        Pipeline pipeline(gst_pipeline_new(nullptr));
        GstElement *sink = gst_element_factory_make("appsink", "sink");
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline.element), source, sink, nullptr);
        QVERIFY(gst_element_link(source, sink));
        QVERIFY(pipeline.play());
        QCOMPARE(pipeline.sampleCaps(), fixedCaps(44, 26));
    }

    // A camera another host has open cannot tell its size: it is still listed, with caps of any
    // size, and the other cameras keep theirs.
    void cameraInUse()
    {
        Pipeline pipeline("do3thinksrc camera=DEV-COLOR ! appsink name=sink sync=false");
        QVERIFY(pipeline.play());
        QVERIFY(!pipeline.sampleCaps().isEmpty());
        const QList<Device> found = devices();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).name, QStringLiteral("DEV-COLOR"));
        GstCaps *caps = gst_caps_from_string(found.at(0).caps.toUtf8().constData());
        QVERIFY(caps);
        QVERIFY2(!gst_caps_is_fixed(caps), qPrintable(found.at(0).caps));
        gst_caps_unref(caps);
        QCOMPARE(found.at(1).caps, deviceCaps(44, 26));
    }

private:
    QTemporaryDir registry_;
};

QTEST_APPLESS_MAIN(GstPluginTest)
#include "tst_gstplugin.moc"
