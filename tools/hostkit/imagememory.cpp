// Memory for a host's whole images.
#include "imagememory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace imagememory {

void *allocate(size_t bytes, size_t *allocated)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    const bool huge = bytes >= 2 * kHugePage;
    const size_t alignment = huge ? kHugePage : 64;
    if (bytes > SIZE_MAX - alignment)
        return nullptr;
    // aligned_alloc wants a multiple of the alignment, and never 0.
    const size_t rounded = bytes == 0 ? alignment : (bytes + alignment - 1) / alignment * alignment;
    void *p = std::aligned_alloc(alignment, rounded);
    if (!p)
        return nullptr;
    if (huge)
        ::madvise(p, rounded, MADV_HUGEPAGE); // a request only; 4 KiB pages serve as well
    std::memset(p, 0, rounded);
    if (allocated)
        *allocated = rounded;
    return p;
}

} // namespace imagememory
