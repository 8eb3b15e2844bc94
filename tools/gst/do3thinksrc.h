// do3thinksrc: a live GStreamer source for the cameras the do3think plug-in drives. It reaches
// them through hostkit's camera session, so that a lost camera is re-opened while the pipeline
// keeps playing.
#ifndef DO3THINKSRC_H
#define DO3THINKSRC_H

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define GST_TYPE_DO3THINK_SRC (gst_do3think_src_get_type())
G_DECLARE_FINAL_TYPE(GstDo3thinkSrc, gst_do3think_src, GST, DO3THINK_SRC, GstPushSrc)

G_END_DECLS

#endif
