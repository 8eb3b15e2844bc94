// do3thinksrc's buffer pool: GStreamer's own, with buffers in image memory (imagememory.h), which
// GetImage copies into faster than into the default allocator's 4 KiB pages.
#ifndef GST_DO3THINK_IMAGEPOOL_H
#define GST_DO3THINK_IMAGEPOOL_H

#include <gst/gst.h>

// A new pool, owned by the caller (one reference, not floating).
GstBufferPool *gst_do3think_image_pool_new();

#endif
