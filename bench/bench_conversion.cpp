// The 3-to-4-byte conversion at 1920x1080 and 4096x3000, hot (one buffer set, reused) and cold
// (8 rotating buffer sets, as 8 cameras would have), against the streaming limit (read 3 bytes
// and write 4 bytes a pixel, no work), a plain memcpy of the 4-byte frame and libyuv's
// RAWToARGB. scripts/bench prints the ratios.
#include "rgb2rgba.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <immintrin.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

struct BufferSet {
    std::vector<unsigned char> src, dst, copy;
};

std::vector<BufferSet> &buffers(int width, int height, int sets)
{
    static std::map<std::tuple<int, int, int>, std::vector<BufferSet>> all;
    auto &v = all[{width, height, sets}];
    if (v.empty()) {
        v.resize(size_t(sets));
        for (BufferSet &b : v) {
            b.src.assign(size_t(width) * height * 3, 0);
            for (size_t i = 0; i < b.src.size(); ++i)
                b.src[i] = static_cast<unsigned char>(i * 7);
            b.dst.assign(size_t(width) * height * 4, 1);
            b.copy.assign(b.dst.size(), 2);
        }
    }
    return v;
}

// Reads 3 and writes 4 bytes a pixel with no work in between: what memory allows.
__attribute__((target("avx2"))) void streamingLimit(unsigned char *dst, const unsigned char *src, size_t pixels, bool stream)
{
    __m256i acc = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= pixels; i += 32, src += 96, dst += 128) {
        acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)));
        acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32)));
        acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 64)));
        for (int k = 0; k < 4; ++k) {
            if (stream && (reinterpret_cast<uintptr_t>(dst) % 32) == 0)
                _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + 32 * k), acc);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32 * k), acc);
        }
    }
    _mm_sfence();
    benchmark::DoNotOptimize(acc);
}

enum Kind { Entry, Scalar, Ssse3, Avx2, Limit, Memcpy, Libyuv };

template <Kind kind>
void run(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1)), sets = int(state.range(2));
    auto &v = buffers(width, height, sets);
    const size_t pixels = size_t(width) * height;
    const bool stream = 4 * pixels > rgb2rgba::streamingThreshold();
    if ((kind == Ssse3 && !rgb2rgba::supported(rgb2rgba::Path::Ssse3))
        || ((kind == Avx2 || kind == Limit) && !rgb2rgba::supported(rgb2rgba::Path::Avx2))) {
        state.SkipWithError("not supported on this CPU");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        BufferSet &b = v[i];
        i = (i + 1) % v.size();
        switch (kind) {
        case Entry: RGB2RGBA(b.dst.data(), b.src.data(), width, height); break;
        case Scalar: rgb2rgba::convert(rgb2rgba::Path::Scalar, b.dst.data(), b.src.data(), pixels, false); break;
        case Ssse3: rgb2rgba::convert(rgb2rgba::Path::Ssse3, b.dst.data(), b.src.data(), pixels, stream); break;
        case Avx2: rgb2rgba::convert(rgb2rgba::Path::Avx2, b.dst.data(), b.src.data(), pixels, stream); break;
        case Limit: streamingLimit(b.dst.data(), b.src.data(), pixels, stream); break;
        case Memcpy: std::memcpy(b.copy.data(), b.dst.data(), b.dst.size()); break;
        case Libyuv: libyuv::RAWToARGB(b.src.data(), width * 3, b.dst.data(), width * 4, width, height); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels) * 7);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (auto wh : {std::pair<int, int>{1920, 1080}, {4096, 3000}})
        for (int sets : {1, 8})
            b->Args({wh.first, wh.second, sets});
    b->ArgNames({"w", "h", "sets"})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
}

} // namespace

BENCHMARK(run<Entry>)->Name("RGB2RGBA")->Apply(sizes);
BENCHMARK(run<Scalar>)->Name("scalar")->Apply(sizes);
BENCHMARK(run<Ssse3>)->Name("ssse3")->Apply(sizes);
BENCHMARK(run<Avx2>)->Name("avx2")->Apply(sizes);
BENCHMARK(run<Limit>)->Name("streaming_limit")->Apply(sizes);
BENCHMARK(run<Memcpy>)->Name("memcpy_4byte_frame")->Apply(sizes);
BENCHMARK(run<Libyuv>)->Name("libyuv_RAWToARGB")->Apply(sizes);
BENCHMARK_MAIN();
