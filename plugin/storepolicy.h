// The frame path's store rule: whether the colour conversion and the copies write an image with
// streaming (non-temporal) stores, past the cache, or with ordinary ones. The kernels take the
// store kind as an argument; their callers (the grab thread's hand-off and GetImage) decide it
// with this rule, which needs no thread, no allocation, no lock and no state.
//
// In the frame path every image is cold, whatever the machine's caches: the SDK wrote the frame
// at least one grab pause (50 ms) earlier, and each destination was last touched a frame ago,
// by another thread. Ordinary stores into a cold destination first read every line from memory;
// streaming stores do not. Only for small images do their fixed costs (the fence, the partial
// lines at the ends) outweigh that, so those keep ordinary stores.
#ifndef STOREPOLICY_H
#define STOREPOLICY_H

#include <cstddef>

namespace storepolicy {

enum class Store { Cached, Streaming };

// Destination bytes above which an image streams: between the sizes where the cold path's two
// kinds tie (256 KiB) and where streaming is clearly faster (1 MiB) in the benchmark.
constexpr size_t kStreamingAbove = size_t(512) << 10;

// The store kind for an image of `bytes` destination bytes.
constexpr Store forImage(size_t bytes)
{
    return bytes > kStreamingAbove ? Store::Streaming : Store::Cached;
}

} // namespace storepolicy

#endif
