// The caps of do3thinksrc's images, which the element negotiates and the device provider shows.
// Colour comes as BGRA, GetImage's B, G, R with the fourth byte made opaque (255), so that
// whatever downstream reads alpha (videoconvert into RGBA for pngenc, a compositor) sees the
// picture; or, where downstream asks for it, as BGRx, GetImage's bytes untouched, which saves
// that pass. The frame rate is the plug-in's pace: its grab loop pauses 50 ms after each frame,
// so a camera at 20 fps or faster is published at 20 a second, the rate muxers and encoders
// take for the stream's timing; each buffer's time is when its frame was taken.
#ifndef DO3THINKCAPS_H
#define DO3THINKCAPS_H

#include <gst/gst.h>

#define DO3THINK_FRAMERATE 20

#define DO3THINK_CAPS_FIELDS "framerate = (fraction) " G_STRINGIFY(DO3THINK_FRAMERATE) "/1"

// Any size, either format.
#define DO3THINK_TEMPLATE_CAPS                                                                                       \
    "video/x-raw, format = (string) { BGRA, BGRx, GRAY8 }, width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "    \
    DO3THINK_CAPS_FIELDS

// Colour (BGRA preferred, then BGRx) or monochrome (GRAY8) images of one size.
GstCaps *do3think_caps_new(bool color, int width, int height);

#endif
