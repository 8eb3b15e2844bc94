// The copy of a published image into the host's buffer. Images that the store policy streams
// (storepolicy.h) are copied with non-temporal stores: they would only evict what the host
// keeps in cache, and streaming stores write them at close to the memory's own speed.
#ifndef FRAMECOPY_H
#define FRAMECOPY_H

#include <cstddef>

namespace framecopy {

// Copies `bytes` from `src` to `dst` (which do not overlap), streaming when the store policy
// streams images of that size.
void copy(unsigned char *dst, const unsigned char *src, size_t bytes);
// The streaming copy alone, for tests and benchmarks: any alignment, any size.
void streamingCopy(unsigned char *dst, const unsigned char *src, size_t bytes);

} // namespace framecopy

#endif
