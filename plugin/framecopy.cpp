// Frame copies with non-temporal stores (AVX2 where the CPU has it, SSE2 otherwise).
#include "framecopy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define FRAMECOPY_X86 1
#endif

namespace framecopy {

namespace {

#ifdef FRAMECOPY_X86
__attribute__((target("avx2"))) void streamAvx2(unsigned char *dst, const unsigned char *src, size_t blocks)
{
    for (; blocks > 0; --blocks, src += 128, dst += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 96));
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst), a);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + 32), b);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + 64), c);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + 96), d);
    }
}

void streamSse2(unsigned char *dst, const unsigned char *src, size_t blocks)
{
    for (; blocks > 0; --blocks, src += 128, dst += 128) {
        for (int k = 0; k < 8; ++k)
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst + 16 * k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * k)));
    }
}
#endif

} // namespace

void streamingCopy(unsigned char *dst, const unsigned char *src, size_t bytes)
{
    if (bytes == 0)
        return; // an empty copy may come with null pointers, which memcpy must not get
#ifdef FRAMECOPY_X86
    // Up to a 64-byte boundary of the destination with ordinary stores, then whole lines.
    const size_t head = std::min(bytes, size_t((64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64));
    std::memcpy(dst, src, head);
    dst += head, src += head, bytes -= head;
    const size_t blocks = bytes / 128;
    if (__builtin_cpu_supports("avx2"))
        streamAvx2(dst, src, blocks);
    else
        streamSse2(dst, src, blocks);
    _mm_sfence(); // the streamed bytes are visible before the caller goes on
    std::memcpy(dst + blocks * 128, src + blocks * 128, bytes - blocks * 128);
#else
    std::memcpy(dst, src, bytes);
#endif
}

void copy(unsigned char *dst, const unsigned char *src, size_t bytes, storepolicy::Store store)
{
    if (store == storepolicy::Store::Streaming)
        streamingCopy(dst, src, bytes);
    else
        std::memcpy(dst, src, bytes);
}

} // namespace framecopy
