// The frame path's store policy.
#include "storepolicy.h"

#include "framecopy.h"
#include "imagebuffer.h"
#include "rgb2rgba.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace storepolicy {

namespace {

// The size of the largest cache this CPU's first core has, as the kernel reports it for that
// core (sysconf reports the sum over a socket on some CPUs); 0 when unknown.
size_t lastLevelCacheOfCore()
{
    size_t largest = 0;
    for (int index = 0; index < 8; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream type(dir + "type"), size(dir + "size");
        std::string kind, text;
        if (!(type >> kind) || !(size >> text))
            break;
        if (kind == "Instruction" || text.empty())
            continue;
        char *end = nullptr;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        const unsigned long long scale = *end == 'K' ? 1024ULL : *end == 'M' ? 1024ULL * 1024 : *end == 'G' ? 1ULL << 30 : 1;
        if (value > 0 && value < (1ULL << 40) / scale)
            largest = std::max(largest, size_t(value * scale));
    }
    return largest;
}

size_t machineCache()
{
    static const size_t cache = [] {
        size_t bytes = lastLevelCacheOfCore();
        if (bytes == 0) {
            long reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
            if (reported <= 0)
                reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
            bytes = reported > 0 ? size_t(reported) : size_t(8) << 20;
        }
        return bytes;
    }();
    return cache;
}

std::atomic<size_t> g_assumedCache{0};
std::atomic<int> g_streamingCameras{0};

size_t cache()
{
    const size_t assumed = g_assumedCache.load(std::memory_order_relaxed);
    return assumed ? assumed : machineCache();
}

// The whole path's bytes for a frame of `pixels`: the SDK's 3-byte frame, the converted image,
// the published one and the host's copy, for the measurement's scratch buffers...
constexpr size_t kPathBytesPerPixel = 3 + 4 + 4 + 4;
// ...and what a streaming camera keeps in use: SDKs rotate several frame buffers (four here),
// and between two frames the host and the other threads use the cache too, so a camera's path
// counts as in cache only when it takes at most half of it.
constexpr size_t kStreamingBytesPerPixel = 4 * 3 + 4 + 4 + 4;

constexpr char kThreadName[] = "do3think-policy";

struct Decision {
    bool hot = false;  // the path's buffers stay in cache: one camera
    bool cold = false; // they do not: the cameras streaming at once hold more than the cache
};

// Measurements by frame size (destination bytes), made on a thread of their own.
class Measurements
{
public:
    ~Measurements()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
            queue_.clear();
        }
        if (worker_.joinable())
            worker_.join();
    }

    // The decision for `bytes`, if measured.
    bool find(size_t bytes, Decision *decision)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = made_.find(bytes);
        if (it == made_.end())
            return false;
        *decision = it->second;
        return true;
    }

    void ask(size_t pixels)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_ || made_.count(4 * pixels) || asked_.count(4 * pixels))
                return;
            asked_[4 * pixels] = true;
            queue_.push_back(pixels);
            // The thread lives only while there is work: a process's threads do not grow.
            if (!running_) {
                if (worker_.joinable())
                    worker_.join();
                running_ = true;
                worker_ = std::thread([this] { loop(); });
            }
        }
    }

    void waitIdle()
    {
        std::unique_lock<std::mutex> guard(lock_);
        idle_.wait(guard, [this] { return queue_.empty() && !busy_; });
    }

    void forget()
    {
        std::lock_guard<std::mutex> guard(lock_);
        made_.clear();
        asked_.clear();
    }

private:
    void loop()
    {
        // Named, so that a process's thread accounts can tell it apart.
        pthread_setname_np(pthread_self(), kThreadName);
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (stopping_ || queue_.empty()) {
                running_ = false;
                idle_.notify_all();
                return;
            }
            const size_t pixels = queue_.front();
            queue_.pop_front();
            busy_ = true;
            guard.unlock();
            const Timing hot = measure(pixels, false);
            // A frame whose path alone is twice the cache is out of it in the first measurement.
            const Timing cold = pixels * kPathBytesPerPixel >= 2 * cache() ? hot : measure(pixels, true);
            guard.lock();
            if (hot.measured && cold.measured)
                made_[4 * pixels] = Decision{hot.streams, cold.streams};
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable idle_;
    std::deque<size_t> queue_;
    std::map<size_t, Decision> made_;
    std::map<size_t, bool> asked_;
    bool busy_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

Measurements &measurements()
{
    static Measurements all;
    return all;
}

// Scratch buffers as the camera's own: the same alignment and pages, touched, so that no page
// fault is timed.
using Scratch = ImageBuffer;

Scratch scratch(size_t bytes)
{
    return allocateImageBuffer(bytes);
}

} // namespace

// A quarter of the last-level cache: the conversion's source and destination, the published
// image and the host's copy all pass through it, so a frame of a quarter of it already evicts
// the rest. The rule for sizes not measured, and where a measurement cannot be made.
size_t cacheRuleThreshold()
{
    return cache() / 4;
}

bool streams(size_t bytes)
{
    Decision d;
    if (!measurements().find(bytes, &d))
        return bytes > cacheRuleThreshold();
    // Several cameras streaming at once share the cache: their frames' buffers together decide
    // whether it holds them.
    const size_t cameras = size_t(std::max(1, g_streamingCameras.load(std::memory_order_relaxed)));
    const bool inCache = cameras * (bytes / 4) * kStreamingBytesPerPixel <= cache() / 2;
    return inCache ? d.hot : d.cold;
}

void prepare(size_t pixels)
{
    if (pixels > 0)
        measurements().ask(pixels);
}

void waitForMeasurements()
{
    measurements().waitIdle();
}

StreamingCamera::StreamingCamera()
{
    g_streamingCameras.fetch_add(1, std::memory_order_relaxed);
}

StreamingCamera::~StreamingCamera()
{
    g_streamingCameras.fetch_sub(1, std::memory_order_relaxed);
}

Timing measure(size_t pixels, bool cold)
{
    Timing t;
    t.streams = 4 * pixels > cacheRuleThreshold();
    const size_t llc = cache();
    // Timed at the frame's own size: how the policies compare changes with it also well beyond
    // the cache.
    const size_t measuredPixels = std::max<size_t>(64, pixels);
    const size_t setBytes = measuredPixels * kPathBytesPerPixel;
    // Out of cache: enough buffer sets that each run finds its own cold.
    const size_t sets = cold ? std::max<size_t>(1, (2 * llc + setBytes - 1) / setBytes) : 1;
    struct Set {
        Scratch src, dst, image, host;
    };
    std::vector<Set> buffers;
    for (size_t i = 0; i < sets; ++i) {
        Set s{scratch(measuredPixels * 3), scratch(measuredPixels * 4), scratch(measuredPixels * 4),
              scratch(measuredPixels * 4)};
        if (!s.src || !s.dst || !s.image || !s.host)
            return t;
        buffers.push_back(std::move(s));
    }
    using Clock = std::chrono::steady_clock;
    // The best of several interleaved runs of each policy: the least disturbed by the rest of
    // a busy machine. Each run converts and copies every set once.
    constexpr int kRuns = 5;
    double best[2] = {1e300, 1e300};
    for (int run = 0; run < kRuns + 1; ++run) {
        for (int streaming = 0; streaming < 2; ++streaming) {
            const auto start = Clock::now();
            for (Set &s : buffers) {
                rgb2rgba::convert(rgb2rgba::best(), s.dst.get(), s.src.get(), measuredPixels, streaming != 0);
                if (streaming)
                    framecopy::streamingCopy(s.host.get(), s.dst.get(), measuredPixels * 4);
                else
                    std::memcpy(s.host.get(), s.dst.get(), measuredPixels * 4);
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count()
                              / double(buffers.size());
            if (run > 0) // the first run warms up
                best[streaming] = std::min(best[streaming], ms);
        }
    }
    t.cachedMs = best[0];
    t.streamingMs = best[1];
    t.measured = true;
    // Within 3% of each other the cache rule stays: a noisy machine must not flip the choice,
    // and either is then as good.
    if (t.streamingMs < t.cachedMs * 0.97)
        t.streams = true;
    else if (t.cachedMs < t.streamingMs * 0.97)
        t.streams = false;
    return t;
}

bool measuredChoice(size_t bytes, bool *hot, bool *cold)
{
    Decision d;
    if (!measurements().find(bytes, &d))
        return false;
    *hot = d.hot;
    *cold = d.cold;
    return true;
}

void assumeCache(size_t bytes)
{
    g_assumedCache = bytes;
    measurements().forget();
}

} // namespace storepolicy
