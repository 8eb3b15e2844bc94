// The camera's image buffers.
#include "imagebuffer.h"

#include <cstring>

ImageBuffer allocateImageBuffer(size_t bytes)
{
    // The size is rounded up as aligned_alloc wants it.
    const size_t rounded = (bytes + 63) / 64 * 64;
    auto *p = static_cast<unsigned char *>(std::aligned_alloc(64, rounded ? rounded : 64));
    if (p)
        std::memset(p, 0, rounded);
    return ImageBuffer(p);
}
