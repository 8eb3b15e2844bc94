// The 3-to-4-byte conversion and the frame copy at 1920x1080 and 4096x3000, hot (one buffer
// set, reused) and cold (8 rotating buffer sets, as 8 cameras would have), in 64-byte aligned
// buffers as the plug-in allocates them. The limits are the fastest this machine moves the same
// bytes: read 3 and write 4 bytes a pixel (conversion) or read 4 and write 4 (copy), with no
// work in between, with streaming stores and with cached stores; the table takes the faster.
// Comparators: libyuv's RAWToARGB and glibc's memcpy. The whole path (convert, publish by
// swapping, GetImage's copy into a host buffer) is timed with each store policy for the
// conversion, so that the policy for frames below the cache size is chosen on it.
// scripts/bench prints the ratios.
#include "framecopy.h"
#include "imagebuffer.h"
#include "rgb2rgba.h"
#include "storepolicy.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// The buffers the plug-in allocates: 64-byte aligned, large ones on huge pages.
using Buffer = ImageBuffer;

Buffer aligned(size_t bytes, unsigned char fill)
{
    Buffer b = allocateImageBuffer(bytes);
    std::memset(b.get(), fill, bytes);
    return b;
}

struct BufferSet {
    Buffer src, dst, host;
};

std::vector<BufferSet> &buffers(int width, int height, int sets)
{
    static std::map<std::tuple<int, int, int>, std::vector<BufferSet>> all;
    auto &v = all[{width, height, sets}];
    if (v.empty()) {
        const size_t pixels = size_t(width) * height;
        for (int s = 0; s < sets; ++s) {
            BufferSet b{aligned(pixels * 3, 0), aligned(pixels * 4, 1), aligned(pixels * 4, 2)};
            for (size_t i = 0; i < pixels * 3; ++i)
                b.src[i] = static_cast<unsigned char>(i * 7);
            v.push_back(std::move(b));
        }
    }
    return v;
}

// Moves `readBytes` in and `4/3` or `1` times as many out per 96 source bytes, with no work.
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

enum Kind { Entry, Scalar, Ssse3, Avx2, LimitStream, LimitCached, Libyuv,
            Memcpy, StreamCopy, FrameCopy, CopyLimitStream, CopyLimitCached,
            PathCachedBoth, PathStreamingBoth };

template <Kind kind>
void run(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1)), sets = int(state.range(2));
    auto &v = buffers(width, height, sets);
    const size_t pixels = size_t(width) * height;
    const bool stream = 4 * pixels > storepolicy::cacheRuleThreshold();
    if ((kind == Ssse3 && !rgb2rgba::supported(rgb2rgba::Path::Ssse3))
        || (kind != Entry && kind != Scalar && kind != Ssse3 && kind != Libyuv && kind != Memcpy
            && !rgb2rgba::supported(rgb2rgba::Path::Avx2))) {
        state.SkipWithError("not supported on this CPU");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        BufferSet &b = v[i];
        i = (i + 1) % v.size();
        unsigned char *src = b.src.get(), *dst = b.dst.get(), *host = b.host.get();
        switch (kind) {
        case Entry: RGB2RGBA(dst, src, width, height); break;
        case Scalar: rgb2rgba::convert(rgb2rgba::Path::Scalar, dst, src, pixels, false); break;
        case Ssse3: rgb2rgba::convert(rgb2rgba::Path::Ssse3, dst, src, pixels, stream); break;
        case Avx2: rgb2rgba::convert(rgb2rgba::Path::Avx2, dst, src, pixels, stream); break;
        case LimitStream: limit<true, 128>(dst, src, pixels * 3); break;
        case LimitCached: limit<false, 128>(dst, src, pixels * 3); break;
        case Libyuv: libyuv::RAWToARGB(src, width * 3, dst, width * 4, width, height); break;
        case Memcpy: std::memcpy(host, dst, pixels * 4); break;
        case StreamCopy: framecopy::streamingCopy(host, dst, pixels * 4); break;
        case FrameCopy: framecopy::copy(host, dst, pixels * 4); break;
        case CopyLimitStream: limit<true, 96>(host, dst, pixels * 4); break;
        case CopyLimitCached: limit<false, 96>(host, dst, pixels * 4); break;
        case PathCachedBoth:
            rgb2rgba::convert(rgb2rgba::best(), dst, src, pixels, false);
            std::memcpy(host, dst, pixels * 4);
            break;
        case PathStreamingBoth:
            rgb2rgba::convert(rgb2rgba::best(), dst, src, pixels, true);
            framecopy::streamingCopy(host, dst, pixels * 4);
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels) * 7);
}

// The store policy's own measurement, as the plug-in makes it when a camera opens: its cost
// (the time of one measurement) and its choice, for one camera (in cache) and for eight (out of
// it), beside the whole path's timings above.
void measuredPolicy(benchmark::State &state)
{
    const size_t pixels = size_t(state.range(0)) * size_t(state.range(1));
    const bool cold = state.range(2) > 1;
    storepolicy::Timing t;
    for (auto _ : state)
        t = storepolicy::measure(pixels, cold);
    state.counters["streams"] = t.streams ? 1 : 0;
    state.counters["rule_streams"] = 4 * pixels > storepolicy::cacheRuleThreshold() ? 1 : 0;
    state.counters["cached_ms"] = t.cachedMs;
    state.counters["streaming_ms"] = t.streamingMs;
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (auto wh : {std::pair<int, int>{1920, 1080}, {4096, 3000}})
        for (int sets : {1, 8})
            b->Args({wh.first, wh.second, sets});
    b->ArgNames({"w", "h", "sets"})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime()->Repetitions(3)
        ->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(run<Entry>)->Name("RGB2RGBA")->Apply(sizes);
BENCHMARK(run<Scalar>)->Name("scalar")->Apply(sizes);
BENCHMARK(run<Ssse3>)->Name("ssse3")->Apply(sizes);
BENCHMARK(run<Avx2>)->Name("avx2")->Apply(sizes);
BENCHMARK(run<LimitStream>)->Name("limit_streaming")->Apply(sizes);
BENCHMARK(run<LimitCached>)->Name("limit_cached")->Apply(sizes);
BENCHMARK(run<Libyuv>)->Name("libyuv_RAWToARGB")->Apply(sizes);
BENCHMARK(run<Memcpy>)->Name("memcpy_4byte_frame")->Apply(sizes);
BENCHMARK(run<StreamCopy>)->Name("streaming_copy")->Apply(sizes);
BENCHMARK(run<FrameCopy>)->Name("getimage_copy")->Apply(sizes);
BENCHMARK(run<CopyLimitStream>)->Name("copy_limit_streaming")->Apply(sizes);
BENCHMARK(run<CopyLimitCached>)->Name("copy_limit_cached")->Apply(sizes);
BENCHMARK(run<PathCachedBoth>)->Name("path_cached_both")->Apply(sizes);
BENCHMARK(run<PathStreamingBoth>)->Name("path_streaming_both")->Apply(sizes);
BENCHMARK(measuredPolicy)->Name("measured_policy")->Apply([](benchmark::internal::Benchmark *b) {
    for (auto wh : {std::pair<int, int>{1920, 1080}, {4096, 3000}})
        for (int sets : {1, 8})
            b->Args({wh.first, wh.second, sets});
    b->ArgNames({"w", "h", "sets"})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
});

// --assume-cache=BYTES makes the cache rule assume that cache (as on another machine), so that
// the table shows the rule's choice against the measured one there too.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--assume-cache=", 15) == 0) {
            storepolicy::assumeCache(std::strtoull(argv[i] + 15, nullptr, 10));
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
