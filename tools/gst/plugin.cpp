// The GStreamer plug-in library: registers do3thinksrc.
#include "do3thinksrc.h"

#include <gst/gst.h>

namespace {

gboolean initialise(GstPlugin *plugin)
{
    return gst_element_register(plugin, "do3thinksrc", GST_RANK_NONE, GST_TYPE_DO3THINK_SRC);
}

} // namespace

#define PACKAGE "do3think"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, do3think, "Sources for cameras the do3think plug-in drives",
                  initialise, DO3THINK_VERSION, GST_LICENSE_UNKNOWN, "do3think", "https://localhost/do3think")
