// The copy of a published image into the host's buffer, with the store kind its caller chose
// (storepolicy.h): streamed images are written with non-temporal stores, which do not evict
// what the host keeps in cache and write at close to the memory's own speed.
#ifndef FRAMECOPY_H
#define FRAMECOPY_H

#include "storepolicy.h"

#include <cstddef>

namespace framecopy {

// Copies `bytes` from `src` to `dst` (which do not overlap) with stores of kind `store`.
void copy(unsigned char *dst, const unsigned char *src, size_t bytes, storepolicy::Store store);
// The streaming copy alone, for tests and benchmarks: any alignment, any size.
void streamingCopy(unsigned char *dst, const unsigned char *src, size_t bytes);

} // namespace framecopy

#endif
