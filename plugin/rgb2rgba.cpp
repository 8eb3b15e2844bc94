// Conversion of 3-byte SDK pixels to the host's 4-byte pixels.
#include "rgb2rgba.h"

#include <cstddef>

void RGB2RGBA(unsigned char *dst, unsigned char *src, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t pixels = size_t(width) * size_t(height);
    for (size_t i = 0; i < pixels; ++i) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 0;
        src += 3;
        dst += 4;
    }
}
