// The caps of do3thinksrc's images, which the element negotiates and the device provider shows.
// The pace is the camera's and can change (a camera in trigger mode waits for its trigger), so
// the frame rate is variable (0/1); max-framerate is the most the plug-in delivers, since its
// grab loop pauses 50 ms after each frame.
#ifndef DO3THINKCAPS_H
#define DO3THINKCAPS_H

#include <gst/gst.h>

#define DO3THINK_MAX_FRAMERATE 20

#define DO3THINK_CAPS_FIELDS "framerate = (fraction) 0/1, max-framerate = (fraction) " G_STRINGIFY(DO3THINK_MAX_FRAMERATE) "/1"

// Any size, either format.
#define DO3THINK_TEMPLATE_CAPS                                                                                       \
    "video/x-raw, format = (string) { BGRx, GRAY8 }, width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "          \
    DO3THINK_CAPS_FIELDS

// Colour (BGRx) or monochrome (GRAY8) images of one size.
GstCaps *do3think_caps_new(bool color, int width, int height);

#endif
