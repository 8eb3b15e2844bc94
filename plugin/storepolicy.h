// The frame path's store policy: whether the colour conversion and GetImage's copy write an
// image of a given size with streaming (non-temporal) stores, past the cache, or with ordinary
// ones. Both steps ask here, so that they decide alike.
#ifndef STOREPOLICY_H
#define STOREPOLICY_H

#include <cstddef>

namespace storepolicy {

// The cache rule: destination bytes above which images stream, a quarter of the largest cache
// a core has (from sysfs; sysconf reports a socket's sum on some CPUs).
size_t cacheRuleThreshold();
// Whether images of `bytes` destination bytes are written with streaming stores.
bool streams(size_t bytes);

} // namespace storepolicy

#endif
