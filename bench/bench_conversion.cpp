// The 3-to-4-byte conversion and the frame copy at 1920x1080 and 4096x3000, hot (one buffer
// set, reused) and cold (8 rotating buffer sets, as 8 cameras would have), in 64-byte aligned
// buffers as the plug-in allocates them. The limits are the fastest this machine moves the same
// bytes: read 3 and write 4 bytes a pixel (conversion) or read 4 and write 4 (copy), with no
// work in between, with streaming stores and with cached stores; the table takes the faster.
// Comparators: libyuv's RAWToARGB and glibc's memcpy. The whole path (convert, then GetImage's
// copy into a host buffer) is timed with both kinds of store at more sizes, cold as in the
// frame path, beside the store rule's choice (storepolicy.h), so that the rule can be set
// against the faster kind. scripts/bench prints the ratios.
#include "framecopy.h"
#include "imagebuffer.h"
#include "rgb2rgba.h"
#include "benchlimits.h"
#include "storepolicy.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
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

// The last-level cache that the cold rows must overflow: this machine's largest, or another
// machine's (--assume-cache).
size_t g_lastLevelCache = 0;

size_t lastLevelCache()
{
    if (g_lastLevelCache)
        return g_lastLevelCache;
    size_t largest = size_t(32) << 20;
    for (const auto &cache : benchmark::CPUInfo::Get().caches)
        largest = std::max(largest, size_t(cache.size));
    return largest;
}

// Buffer sets rotated by a cold row (`sets` > 1): at least that many, and together at least four
// times the last-level cache, so that it holds none of them (as in the frame path, where a
// frame was last touched a grab pause ago).
int coldSets(int width, int height, int sets)
{
    if (sets <= 1)
        return 1;
    const size_t setBytes = size_t(width) * size_t(height) * (3 + 4 + 4);
    return std::max<int>(sets, int(4 * lastLevelCache() / setBytes + 1));
}

std::vector<BufferSet> &buffers(int width, int height, int requested)
{
    static std::map<std::tuple<int, int, int>, std::vector<BufferSet>> all;
    const int sets = coldSets(width, height, requested);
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

enum Kind { Entry, Scalar, Ssse3, Avx2, LimitStream, LimitCached, Libyuv,
            Memcpy, StreamCopy, FrameCopy, CopyLimitStream, CopyLimitCached,
            PathCachedBoth, PathStreamingBoth };

template <Kind kind>
void run(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1)), sets = int(state.range(2));
    auto &v = buffers(width, height, sets);
    const size_t pixels = size_t(width) * height;
    const storepolicy::Store rule = storepolicy::forImage(4 * pixels);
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
        case Entry: RGB2RGBA(dst, src, width, height, rule); break;
        case Scalar: rgb2rgba::convert(rgb2rgba::Path::Scalar, dst, src, pixels, storepolicy::Store::Cached); break;
        case Ssse3: rgb2rgba::convert(rgb2rgba::Path::Ssse3, dst, src, pixels, rule); break;
        case Avx2: rgb2rgba::convert(rgb2rgba::Path::Avx2, dst, src, pixels, rule); break;
        case LimitStream: benchlimits::limit<true, 128>(dst, src, pixels * 3); break;
        case LimitCached: benchlimits::limit<false, 128>(dst, src, pixels * 3); break;
        case Libyuv: libyuv::RAWToARGB(src, width * 3, dst, width * 4, width, height); break;
        case Memcpy: std::memcpy(host, dst, pixels * 4); break;
        case StreamCopy: framecopy::streamingCopy(host, dst, pixels * 4); break;
        case FrameCopy: framecopy::copy(host, dst, pixels * 4, rule); break;
        case CopyLimitStream: benchlimits::limit<true, 96>(host, dst, pixels * 4); break;
        case CopyLimitCached: benchlimits::limit<false, 96>(host, dst, pixels * 4); break;
        case PathCachedBoth:
            rgb2rgba::convert(rgb2rgba::best(), dst, src, pixels, storepolicy::Store::Cached);
            std::memcpy(host, dst, pixels * 4);
            break;
        case PathStreamingBoth:
            rgb2rgba::convert(rgb2rgba::best(), dst, src, pixels, storepolicy::Store::Streaming);
            framecopy::streamingCopy(host, dst, pixels * 4);
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels) * 7);
    state.counters["sets"] = double(v.size());
    state.counters["rule_streams"] = rule == storepolicy::Store::Streaming ? 1 : 0;
    state.counters["rule_threshold"] = double(storepolicy::kStreamingAbove);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (auto wh : {std::pair<int, int>{1920, 1080}, {4096, 3000}})
        for (int sets : {1, 8})
            b->Args({wh.first, wh.second, sets});
    b->ArgNames({"w", "h", "sets"})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime()->Repetitions(3)
        ->ReportAggregatesOnly(true);
}

// The whole path also at smaller sizes, around the rule's threshold.
void pathSizes(benchmark::internal::Benchmark *b)
{
    for (auto wh : {std::pair<int, int>{256, 256}, {512, 512}, {640, 480}, {1280, 960}})
        for (int sets : {1, 8})
            b->Args({wh.first, wh.second, sets});
    sizes(b);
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
BENCHMARK(run<PathCachedBoth>)->Name("path_cached_both")->Apply(pathSizes);
BENCHMARK(run<PathStreamingBoth>)->Name("path_streaming_both")->Apply(pathSizes);

// --assume-cache=BYTES sizes the cold rows for that last-level cache (another machine's), so
// that they stay cold there.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--assume-cache=", 15) == 0) {
            g_lastLevelCache = std::strtoull(argv[i] + 15, nullptr, 10);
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
