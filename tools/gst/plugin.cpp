// The GStreamer plug-in library: registers do3thinksrc and the device provider of its cameras.
#include "do3thinkdeviceprovider.h"
#include "do3thinksrc.h"

#include <gst/gst.h>

namespace {

gboolean initialise(GstPlugin *plugin)
{
    return gst_element_register(plugin, "do3thinksrc", GST_RANK_NONE, GST_TYPE_DO3THINK_SRC) &&
           gst_device_provider_register(plugin, "do3thinkdeviceprovider", GST_RANK_SECONDARY,
                                        GST_TYPE_DO3THINK_DEVICE_PROVIDER);
}

} // namespace

#define PACKAGE "do3think"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, do3think, "Sources for cameras the do3think plug-in drives",
                  initialise, DO3THINK_VERSION, "Proprietary", DO3THINK_GST_PACKAGE, DO3THINK_HOMEPAGE)
