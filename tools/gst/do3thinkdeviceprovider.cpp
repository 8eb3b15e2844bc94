// The do3think cameras as GStreamer devices. A probe discovers the cameras through hostkit's
// camera session, as the element does, and opens each briefly for its image size, since the
// camera interface tells a size only of an open camera. A camera that does not open (another
// host has it) is listed with caps of any size. Each device makes a do3thinksrc for its camera.
#include "do3thinkdeviceprovider.h"

#include "cameraplugin.h"
#include "camerasession.h"
#include "do3thinkcaps.h"
#include "do3thinkpaths.h"
#include "hostedge.h"

#include <QSize>

#include <thread>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(do3think_device_debug);
#define GST_CAT_DEFAULT do3think_device_debug

struct _GstDo3thinkDeviceProvider {
    GstDeviceProvider parent;
};

struct _GstDo3thinkDevice {
    GstDevice parent;
    gchar *camera;
};

G_DEFINE_TYPE(GstDo3thinkDeviceProvider, gst_do3think_device_provider, GST_TYPE_DEVICE_PROVIDER)
G_DEFINE_TYPE(GstDo3thinkDevice, gst_do3think_device, GST_TYPE_DEVICE)

namespace {

struct FoundCamera {
    _cameraInfo record;
    QSize size; // empty when the camera did not open
};

// Discovery and the brief opens, as the element opens a camera: the camera plug-in beside this
// library and the libdvp.so on the library path.
std::vector<FoundCamera> findCameras(GstDeviceProvider *provider)
{
    const pluginloader::Choice choice = hostedge::choice({}, false, {}, defaultPluginPath(), simulatorPath(),
                                                         hostedge::Spelling::GStreamer);
    QVector<_cameraInfo> records;
    QString error;
    if (!CameraSession::discover(choice, &records, &error)) {
        GST_WARNING_OBJECT(provider, "no cameras: %s", error.toUtf8().constData());
        return {};
    }
    std::vector<FoundCamera> found;
    for (const _cameraInfo &record : records) {
        QSize size;
        if (!CameraSession::probeSize(choice, record, &size, &error)) {
            GST_INFO_OBJECT(provider, "camera %s: %s", recordName(record).toUtf8().constData(),
                            error.toUtf8().constData());
            size = QSize();
        }
        found.push_back({record, size});
    }
    return found;
}

GstDevice *makeDevice(const FoundCamera &camera)
{
    const QByteArray name = recordName(camera.record).toUtf8();
    // Colour at the camera's size, as the element the device makes gives it.
    GstCaps *caps = camera.size.isEmpty() ? gst_caps_from_string(DO3THINK_TEMPLATE_CAPS)
                                          : do3think_caps_new(true, camera.size.width(), camera.size.height());
    GstStructure *properties = gst_structure_new("do3think-proplist", "device.api", G_TYPE_STRING, "do3think",
                                                 "do3think.camera", G_TYPE_STRING, name.constData(), "do3think.index",
                                                 G_TYPE_INT, camera.record.index, "do3think.plugin", G_TYPE_STRING,
                                                 camera.record.iid.toUtf8().constData(), nullptr);
    auto *device = GST_DO3THINK_DEVICE(g_object_new(GST_TYPE_DO3THINK_DEVICE, "display-name", name.constData(),
                                                    "device-class", "Video/Source", "caps", caps, "properties",
                                                    properties, nullptr));
    device->camera = g_strdup(name.constData());
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return GST_DEVICE(device);
}

// Runs discovery on a thread of its own: the plug-in's arping children and the Qt objects that
// discovery makes belong to that thread and end with it, whatever thread the application probes
// from.
GList *probe(GstDeviceProvider *provider)
{
    std::vector<FoundCamera> found;
    std::thread worker([&] { found = findCameras(provider); });
    worker.join();
    GList *devices = nullptr;
    for (const FoundCamera &camera : found)
        devices = g_list_append(devices, gst_object_ref_sink(makeDevice(camera)));
    return devices;
}

GstElement *createElement(GstDevice *device, const gchar *name)
{
    GstElement *element = gst_element_factory_make("do3thinksrc", name);
    if (element)
        g_object_set(element, "camera", GST_DO3THINK_DEVICE(device)->camera, nullptr);
    return element;
}

gboolean reconfigureElement(GstDevice *device, GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "do3thinksrc") != 0)
        return FALSE;
    g_object_set(element, "camera", GST_DO3THINK_DEVICE(device)->camera, nullptr);
    return TRUE;
}

void finalizeDevice(GObject *object)
{
    g_free(GST_DO3THINK_DEVICE(object)->camera);
    G_OBJECT_CLASS(gst_do3think_device_parent_class)->finalize(object);
}

} // namespace

static void gst_do3think_device_provider_class_init(GstDo3thinkDeviceProviderClass *klass)
{
    GST_DEBUG_CATEGORY_INIT(do3think_device_debug, "do3thinkdevice", 0, "do3think camera devices");
    GstDeviceProviderClass *provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = probe;
    gst_device_provider_class_set_static_metadata(provider, "do3think camera provider", "Source/Video",
        "Lists the cameras the do3think plug-in discovers; network cameras may be given addresses first",
        DO3THINK_MAINTAINER);
}

static void gst_do3think_device_provider_init(GstDo3thinkDeviceProvider *)
{
}

static void gst_do3think_device_class_init(GstDo3thinkDeviceClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalizeDevice;
    GST_DEVICE_CLASS(klass)->create_element = createElement;
    GST_DEVICE_CLASS(klass)->reconfigure_element = reconfigureElement;
}

static void gst_do3think_device_init(GstDo3thinkDevice *)
{
}
