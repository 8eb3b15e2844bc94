// do3thinksrc's buffer pool.
#include "imagepool.h"

#include "imagememory.h"

#include <cstdlib>

// Replaces one step of GStreamer's buffer pool, the making of a buffer, so that its bytes come
// from imagememory::allocate. Class set-up installs that step; acquiring and recycling stay with
// the parent class, and the size comes from the pool's configuration.
struct Do3thinkImagePool {
    GstBufferPool parent;
};
struct Do3thinkImagePoolClass {
    GstBufferPoolClass parent_class;
};

G_DEFINE_TYPE(Do3thinkImagePool, do3think_image_pool, GST_TYPE_BUFFER_POOL)

static GstFlowReturn do3think_image_pool_alloc_buffer(GstBufferPool *pool, GstBuffer **buffer,
                                                      GstBufferPoolAcquireParams *)
{
    GstStructure *config = gst_buffer_pool_get_config(pool);
    guint size = 0;
    const gboolean known = gst_buffer_pool_config_get_params(config, nullptr, &size, nullptr, nullptr);
    gst_structure_free(config);
    size_t allocated = 0;
    void *memory = known ? imagememory::allocate(size, &allocated) : nullptr;
    if (!memory)
        return GST_FLOW_ERROR;
    *buffer = gst_buffer_new();
    // The block is registered at its full length, allocated, with only the first size bytes in
    // use. GStreamer calls std::free on it when the memory is released, so it must come from an
    // allocator that free accepts.
    gst_buffer_append_memory(*buffer, gst_memory_new_wrapped(GstMemoryFlags(0), memory, allocated, 0, size,
                                                             memory, std::free));
    return GST_FLOW_OK;
}

static void do3think_image_pool_class_init(Do3thinkImagePoolClass *klass)
{
    GST_BUFFER_POOL_CLASS(klass)->alloc_buffer = do3think_image_pool_alloc_buffer;
}

static void do3think_image_pool_init(Do3thinkImagePool *)
{
}

GstBufferPool *gst_do3think_image_pool_new()
{
    return GST_BUFFER_POOL(gst_object_ref_sink(g_object_new(do3think_image_pool_get_type(), nullptr)));
}
