// Conversion of 3-byte SDK pixels to the host's 4-byte pixels: byte shuffles of 16 (SSSE3) or
// 32 (AVX2) bytes chosen at run time, a scalar loop for other CPUs and for the tails. Streamed
// frames are written with non-temporal stores, so that they do not evict what the host keeps in
// cache; the caller chooses (storepolicy.h).
#include "rgb2rgba.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RGB2RGBA_X86 1
#endif

namespace rgb2rgba {

namespace {

void scalar(unsigned char *dst, const unsigned char *src, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 0;
        src += 3;
        dst += 4;
    }
}

#ifdef RGB2RGBA_X86

// Pixel i of 4 in a 12-byte group: destination bytes 4i..4i+3 from source bytes 3i+2, 3i+1, 3i
// and a zero (an index with the top bit set gives 0).
#define RGB2RGBA_MASK 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128

// Pixels up to where `dst` is `alignment`-aligned, for aligned (streaming) stores.
size_t headPixels(const unsigned char *dst, size_t alignment, size_t pixels)
{
    const uintptr_t misaligned = reinterpret_cast<uintptr_t>(dst) % alignment;
    if (misaligned == 0)
        return 0;
    if (misaligned % 4 != 0)
        return pixels; // no pixel boundary ever aligns: leave it all to the scalar loop
    const size_t head = (alignment - misaligned) / 4;
    return head < pixels ? head : pixels;
}

template <bool Stream>
__attribute__((target("ssse3"))) void ssse3Body(unsigned char *dst, const unsigned char *src, size_t pixels)
{
    const __m128i mask = _mm_setr_epi8(RGB2RGBA_MASK);
    // 16 pixels a round from exactly 48 source bytes, so nothing is read past the frame.
    for (; pixels >= 16; pixels -= 16, src += 48, dst += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
        const __m128i p0 = _mm_shuffle_epi8(a, mask);
        const __m128i p1 = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), mask);
        const __m128i p2 = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), mask);
        const __m128i p3 = _mm_shuffle_epi8(_mm_srli_si128(c, 4), mask);
        auto *out = reinterpret_cast<__m128i *>(dst);
        if (Stream) {
            _mm_stream_si128(out, p0);
            _mm_stream_si128(out + 1, p1);
            _mm_stream_si128(out + 2, p2);
            _mm_stream_si128(out + 3, p3);
        } else {
            _mm_storeu_si128(out, p0);
            _mm_storeu_si128(out + 1, p1);
            _mm_storeu_si128(out + 2, p2);
            _mm_storeu_si128(out + 3, p3);
        }
    }
    scalar(dst, src, pixels);
}

// 8 pixels: two 12-byte groups, one in each 128-bit lane. The second load reads four bytes
// past the 24 that the 8 pixels take.
__attribute__((target("avx2"))) inline void avx2Eight(unsigned char *dst, const unsigned char *src, bool stream)
{
    const __m256i mask = _mm256_setr_epi8(RGB2RGBA_MASK, RGB2RGBA_MASK);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 12));
    const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), mask);
    if (stream)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
}

// 8 pixels from one 32-byte load that starts 4 bytes before them: the low lane holds the first
// 4 pixels at bytes 4-15, the high lane the next 4 at bytes 0-11, and one in-lane shuffle with
// a mask for each lane places both. Reads 4 bytes before and 4 bytes after the 24 it uses.
__attribute__((target("avx2"))) inline __m256i avx2Shifted(const unsigned char *src)
{
    const __m256i mask = _mm256_setr_epi8(6, 5, 4, -128, 9, 8, 7, -128, 12, 11, 10, -128, 15, 14, 13, -128,
                                          RGB2RGBA_MASK);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src - 4)), mask);
}

template <bool Stream>
__attribute__((target("avx2"))) inline void avx2Store(unsigned char *dst, __m256i v)
{
    if (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
}

template <bool Stream>
__attribute__((target("avx2"))) void avx2Body(unsigned char *dst, const unsigned char *src, size_t pixels)
{
    if (pixels < 10) {
        scalar(dst, src, pixels);
        return;
    }
    // The first 8 pixels have no 4 bytes before them inside the frame.
    avx2Eight(dst, src, Stream);
    pixels -= 8, src += 24, dst += 32;
    // The loops stop while the over-read of the last step is still inside the frame.
    for (; pixels >= 34; pixels -= 32, src += 96, dst += 128) {
        const __m256i a = avx2Shifted(src), b = avx2Shifted(src + 24), c = avx2Shifted(src + 48),
                      d = avx2Shifted(src + 72);
        avx2Store<Stream>(dst, a);
        avx2Store<Stream>(dst + 32, b);
        avx2Store<Stream>(dst + 64, c);
        avx2Store<Stream>(dst + 96, d);
    }
    for (; pixels >= 10; pixels -= 8, src += 24, dst += 32)
        avx2Store<Stream>(dst, avx2Shifted(src));
    scalar(dst, src, pixels);
}

template <void (*Stream)(unsigned char *, const unsigned char *, size_t),
          void (*Cached)(unsigned char *, const unsigned char *, size_t)>
void run(unsigned char *dst, const unsigned char *src, size_t pixels, bool streaming, size_t alignment)
{
    if (!streaming) {
        Cached(dst, src, pixels);
        return;
    }
    const size_t head = headPixels(dst, alignment, pixels);
    scalar(dst, src, head);
    Stream(dst + 4 * head, src + 3 * head, pixels - head);
    _mm_sfence(); // the streamed bytes are visible before the frame is published
}

#endif // RGB2RGBA_X86

} // namespace

bool supported(Path path)
{
    switch (path) {
    case Path::Scalar:
        return true;
#ifdef RGB2RGBA_X86
    case Path::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case Path::Avx2:
        return __builtin_cpu_supports("avx2");
#else
    default:
        return false;
#endif
    }
    return false;
}

Path best()
{
    // The C library's feature bits, read at start-up: nothing is kept here.
    return supported(Path::Avx2) ? Path::Avx2 : supported(Path::Ssse3) ? Path::Ssse3 : Path::Scalar;
}

void convert(Path path, unsigned char *dst, const unsigned char *src, size_t pixels, storepolicy::Store store)
{
    const bool streaming = store == storepolicy::Store::Streaming;
#ifdef RGB2RGBA_X86
    if (path == Path::Avx2 && supported(Path::Avx2)) {
        run<avx2Body<true>, avx2Body<false>>(dst, src, pixels, streaming, 32);
        return;
    }
    if (path == Path::Ssse3 && supported(Path::Ssse3)) {
        run<ssse3Body<true>, ssse3Body<false>>(dst, src, pixels, streaming, 16);
        return;
    }
#endif
    (void)path;
    (void)streaming;
    scalar(dst, src, pixels);
}

} // namespace rgb2rgba

void RGB2RGBA(unsigned char *dst, unsigned char *src, int width, int height, storepolicy::Store store)
{
    if (width <= 0 || height <= 0)
        return;
    rgb2rgba::convert(rgb2rgba::best(), dst, src, size_t(width) * size_t(height), store);
}

void RGB2RGBA(unsigned char *dst, unsigned char *src, int width, int height)
{
    RGB2RGBA(dst, src, width, height, storepolicy::Store::Cached);
}
