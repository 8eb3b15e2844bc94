// The caps of do3thinksrc's images.
#include "do3thinkcaps.h"

namespace {

GstCaps *oneFormat(const char *format, int width, int height)
{
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, width, "height",
                               G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, DO3THINK_FRAMERATE, 1, nullptr);
}

} // namespace

GstCaps *do3think_caps_new(bool color, int width, int height)
{
    if (!color)
        return oneFormat("GRAY8", width, height);
    // In order of preference: downstream that takes either gets the opaque one.
    GstCaps *caps = oneFormat("BGRA", width, height);
    gst_caps_append(caps, oneFormat("BGRx", width, height));
    return caps;
}
