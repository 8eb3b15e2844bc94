// The caps of do3thinksrc's images.
#include "do3thinkcaps.h"

// Builds new caps for a single format and size, which the caller owns and must unref, as a
// narrower case of DO3THINK_TEMPLATE_CAPS.
GstCaps *do3think_caps_new(bool color, int width, int height)
{
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, color ? "BGRx" : "GRAY8", "width", G_TYPE_INT,
                               width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 0, 1,
                               "max-framerate", GST_TYPE_FRACTION, DO3THINK_MAX_FRAMERATE, 1, nullptr);
}
