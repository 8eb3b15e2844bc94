// One pass of 16-byte ORs over the image, just after GetImage wrote it. Ordinary stores: the
// lines are read anyway, and downstream reads the image next, while it is still in cache.
#include "opaque.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

void makeOpaque(unsigned char *pixels, size_t count)
{
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    const __m128i alpha = _mm_set1_epi32(int32_t(0xff000000u));
    for (; i < count && reinterpret_cast<uintptr_t>(pixels + 4 * i) % 16 != 0; ++i)
        pixels[4 * i + 3] = 0xff;
    for (; i + 4 <= count; i += 4) {
        __m128i *p = reinterpret_cast<__m128i *>(pixels + 4 * i);
        _mm_store_si128(p, _mm_or_si128(_mm_load_si128(p), alpha));
    }
#endif
    for (; i < count; ++i)
        pixels[4 * i + 3] = 0xff;
}
