// The frame path's store policy.
#include "storepolicy.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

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

} // namespace

// A quarter of the last-level cache: the conversion's source and destination, the published
// image and the host's copy all pass through it, so a frame of a quarter of it already evicts
// the rest. Timed over the whole path (conversion, then GetImage's copy), a 1080p frame (8 MB)
// on a 16 MiB cache went 1.5 times faster with streaming stores in both, hot and cold.
size_t cacheRuleThreshold()
{
    static const size_t threshold = [] {
        size_t bytes = lastLevelCacheOfCore();
        if (bytes == 0) {
            long reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
            if (reported <= 0)
                reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
            bytes = reported > 0 ? size_t(reported) : size_t(8) << 20;
        }
        return bytes / 4;
    }();
    return threshold;
}

bool streams(size_t bytes)
{
    return bytes > cacheRuleThreshold();
}

} // namespace storepolicy
