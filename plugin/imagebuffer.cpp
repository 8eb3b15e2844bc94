// The camera's image buffers.
#include "imagebuffer.h"

#include <sys/mman.h>

#include <cstring>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

} // namespace

ImageBuffer allocateImageBuffer(size_t bytes)
{
    // Large images go on huge pages where the kernel has them: the frame path walks them
    // every 50 ms with a TLB gone cold in between, and 2 MiB pages need 512 times fewer entries.
    const bool huge = bytes >= 2 * kHugePage;
    const size_t alignment = huge ? kHugePage : 64;
    // The size is rounded up as aligned_alloc wants it.
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    auto *p = static_cast<unsigned char *>(std::aligned_alloc(alignment, rounded ? rounded : alignment));
    if (!p)
        return ImageBuffer();
    if (huge)
        ::madvise(p, rounded, MADV_HUGEPAGE); // a request only; 4 KiB pages serve as well
    std::memset(p, 0, rounded);
    return ImageBuffer(p);
}
