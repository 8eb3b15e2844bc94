// The limits of the frame path's two kernels: the same bytes moved with no work, for the
// conversion and copy benchmarks and the frame path's own run.
#ifndef BENCH_LIMITS_H
#define BENCH_LIMITS_H

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <cstddef>

namespace benchlimits {

// Reads `inBytes` and writes OutPer96 bytes for every 96 read, with no work on them: 128 (the
// conversion's 3 to 4 bytes) or 96 (a copy), with streaming or with ordinary stores.
template <bool Stream, int OutPer96>
__attribute__((target("avx2"))) void limit(unsigned char *dst, const unsigned char *src, size_t inBytes)
{
    __m256i acc = _mm256_setzero_si256();
    for (size_t i = 0; i + 96 <= inBytes; i += 96, src += 96, dst += OutPer96) {
        acc = _mm256_xor_si256(acc, _mm256_load_si256(reinterpret_cast<const __m256i *>(src)));
        acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32)));
        acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 64)));
        for (int k = 0; k < OutPer96 / 32; ++k) {
            if (Stream)
                _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + 32 * k), acc);
            else
                _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 32 * k), acc);
        }
    }
    _mm_sfence();
    benchmark::DoNotOptimize(acc);
}

} // namespace benchlimits

#endif
