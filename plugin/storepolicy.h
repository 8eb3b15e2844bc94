// The frame path's store rule: whether the colour conversion and GetImage's copy write an image
// with streaming (non-temporal) stores, past the cache, or with ordinary ones. The kernels take
// the store kind as an argument; their callers (the grab thread's hand-off and GetImage) decide
// it with this rule, which needs no thread, no allocation, no lock and no state.
//
// In the frame path every image is cold: the SDK wrote the frame at least one grab pause (50 ms)
// earlier, and the destination was last touched a frame ago, by another thread. Ordinary stores
// into a cold destination first read every line from memory; streaming stores do not, and they
// leave the cache to what the host keeps there. What a core holds for itself (its L2) can still
// keep a small image between its writer and its reader; anything larger streams.
#ifndef STOREPOLICY_H
#define STOREPOLICY_H

#include <unistd.h>

#include <cstddef>

namespace storepolicy {

enum class Store { Cached, Streaming };

// The cache one core has to itself (L2 on x86), as the C library reports it (from the CPU's own
// description, read at start-up); 1 MiB where it reports none.
inline size_t coreCache()
{
    const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return bytes > 0 ? size_t(bytes) : size_t(1) << 20;
}

// The store kind for an image of `bytes` destination bytes: streaming once the image is larger
// than `cache`, the core's own cache unless another is given (benchmarks assume other machines').
inline Store forImage(size_t bytes, size_t cache = coreCache())
{
    return bytes > cache ? Store::Streaming : Store::Cached;
}

} // namespace storepolicy

#endif
