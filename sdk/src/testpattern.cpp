// Renders and caches the simulator's test pattern.
#include "testpattern.h"

#include "dvpcamera.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define CAMSIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The test is nested
// because a preprocessor without __has_feature could not parse it in the same condition.
#define CAMSIM_ASAN 1
#endif
#endif
#ifdef CAMSIM_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace camsim {

namespace {

// Each look can hold up to kPatternPhases rendered frames, so this bounds the cache's memory at 8
// x 4 frames; a ninth look pushes out the least recently used one.
constexpr size_t kCacheLooks = 8;

// Makes any access to the range an AddressSanitizer error; in other builds the casts to void only
// silence unused parameters.
void poison(const uint8_t *from, size_t bytes)
{
#ifdef CAMSIM_ASAN
    __asan_poison_memory_region(from, bytes);
#else
    (void)from;
    (void)bytes;
#endif
}

void unpoison(const uint8_t *from, size_t bytes)
{
#ifdef CAMSIM_ASAN
    __asan_unpoison_memory_region(from, bytes);
#else
    (void)from;
    (void)bytes;
#endif
}

struct Rgb {
    uint8_t r, g, b;
};

const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

uint8_t luminance(Rgb c)
{
    // The weights add up to 256, so the shift by 8 keeps white at 255: 255 * 256 >> 8 = 255.
    return static_cast<uint8_t>((77u * c.r + 150u * c.g + 29u * c.b) >> 8);
}

uint8_t scale(uint8_t v, uint32_t brightness)
{
    // Fixed point with 256 as 1.0; adding 128 rounds to nearest. A value of 200 stays 200 at
    // brightness 256 and is clamped from 400 to 255 at 512.
    return static_cast<uint8_t>(std::min<uint32_t>(255u, (v * brightness + 128u) >> 8));
}

// Colour of the unflipped pattern at (x, y) in phase `phase`.
Rgb patternAt(int64_t x, int64_t y, int64_t w, int64_t h, int phase)
{
    // For 640 x 480, rows 0-359 are bars and rows 360-479 the ramp.
    const int64_t barTop = h * 3 / 4;
    if (y >= barTop) {
        // The ramp runs from 0 in the first column to 255 in the last; a width of 1 would divide
        // by zero, hence the test.
        const uint8_t v = static_cast<uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
        return {v, v, v};
    }
    const int64_t markerWidth = std::max<int64_t>(1, w / 16);
    // The marker moves a quarter of the width per phase: at width 640 it is 40 wide and starts at
    // 0, 160, 320 or 480. It stays h / 8 rows clear of the top and of the ramp.
    const int64_t markerLeft = w * phase / kPatternPhases;
    if (x >= markerLeft && x < markerLeft + markerWidth && y >= h / 8 && y < barTop - h / 8)
        return {128, 128, 128};
    return kBars[std::min<int64_t>(7, x * 8 / w)];
}

std::shared_ptr<const FrameBytes> render(const PatternLook &look, int phase)
{
    const int bpp = bytesPerPixel(look.format);
    const int64_t w = look.width, h = look.height;
    auto data = std::make_shared<FrameBytes>();
    if (!data->allocate(static_cast<size_t>(w * h * bpp)))
        return nullptr;
    uint8_t *out = data->data();
    for (int64_t y = 0; y < h; ++y) {
        // A flip reads the pattern at the mirrored coordinate, so the output is still written
        // front to back.
        const int64_t sy = look.flipVertical ? h - 1 - y : y;
        for (int64_t x = 0; x < w; ++x) {
            const int64_t sx = look.flipHorizontal ? w - 1 - x : x;
            Rgb c = patternAt(sx, sy, w, h, phase);
            // A mono sensor loses its colour before the format is considered, so RGB24 output from
            // it has three equal channels.
            if (!look.colorSensor) {
                const uint8_t l = luminance(c);
                c = {l, l, l};
            }
            if (bpp == 3) {
                *out++ = scale(c.r, look.brightness);
                *out++ = scale(c.g, look.brightness);
                *out++ = scale(c.b, look.brightness);
            } else {
                *out++ = scale(luminance(c), look.brightness);
            }
        }
    }
    return data;
}

} // namespace

int bytesPerPixel(int32_t format)
{
    return format == DVP_FORMAT_RGB24 ? 3 : 1;
}

bool FrameBytes::allocate(size_t size)
{
    // As a camera driver's frame buffers are: page aligned, and large ones on huge pages where
    // the kernel has them, so that reading a frame does not walk thousands of 4 KiB pages.
    constexpr size_t kPage = 4096, kHugePage = size_t(2) << 20;
    const bool huge = size >= 2 * kHugePage;
    const size_t alignment = huge ? kHugePage : kPage;
    // Checked before rounding up, as the addition there would wrap for a size this close to
    // SIZE_MAX.
    if (size > SIZE_MAX - alignment) {
        bytes_.reset();
        size_ = 0;
        return false;
    }
    // aligned_alloc wants a multiple of the alignment, and at least one unit is taken even for
    // size 0. A 1920 x 1080 RGB24 frame of 6220800 bytes becomes three 2 MiB pages, 6291456 bytes.
    const size_t rounded = std::max<size_t>((size + alignment - 1) / alignment * alignment, alignment);
    bytes_.reset(static_cast<uint8_t *>(std::aligned_alloc(alignment, rounded)));
    if (bytes_ && huge)
        ::madvise(bytes_.get(), rounded, MADV_HUGEPAGE); // a request only
    // The rounding is not the frame's: a read past the frame's end still shows under ASan.
    if (bytes_)
        poison(bytes_.get() + size, rounded - size);
    size_ = bytes_ ? size : 0;
    return bytes_ != nullptr;
}

void FrameBytes::retire()
{
    // Only the frame's own bytes change state here and in lend(); the rounding after them stays
    // poisoned throughout.
    if (bytes_)
        poison(bytes_.get(), size_);
}

void FrameBytes::lend()
{
    if (bytes_)
        unpoison(bytes_.get(), size_);
}

std::shared_ptr<const FrameBytes> TestPattern::frame(const PatternLook &look,
                                                                uint64_t frameId)
{
    const int phase = static_cast<int>(frameId % kPatternPhases);
    // Held while rendering too, so two callers wanting the same phase do not both render it.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(cache_.begin(), cache_.end(),
                           [&](const Entry &e) { return e.look == look; });
    if (it == cache_.end()) {
        // Frames already handed out outlive the eviction, since their callers share ownership.
        if (cache_.size() >= kCacheLooks)
            cache_.erase(cache_.begin());
        cache_.push_back(Entry{look, {}});
        it = cache_.end() - 1;
    } else if (it != cache_.end() - 1) {
        // Moves the hit to the end and keeps the order of the others: using B in A, B, C gives A,
        // C, B.
        std::rotate(it, it + 1, cache_.end());
        it = cache_.end() - 1;
    }
    // Phases are rendered on first use. A failed render leaves the slot null, so the next call
    // tries again.
    if (!it->phases[phase])
        it->phases[phase] = render(look, phase);
    return it->phases[phase];
}

void stampFrame(uint8_t *data, int64_t pixels, int bytesPerPixel, uint64_t frameId)
{
    if (pixels < 4)
        return;
    const uint32_t stamp = static_cast<uint32_t>(frameId);
    // The low 32 bits, least significant byte first, one byte per pixel repeated in all its
    // channels: frame 258 gives pixels of 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = static_cast<uint8_t>(stamp >> (8 * i));
        std::memset(data + i * bytesPerPixel, byte, static_cast<size_t>(bytesPerPixel));
        std::memset(data + (pixels - 4 + i) * bytesPerPixel, byte,
                    static_cast<size_t>(bytesPerPixel));
    }
}

NumberBand numberBand(int64_t width, int64_t height)
{
    NumberBand band;
    // Cells narrower than two pixels or a picture too low for a cell carry no readable number.
    if (width / kNumberCells < 2 || height < 8)
        return band;
    band.cellWidth = width / kNumberCells;
    // A 1920 x 1080 picture gets cells of 60 x 67 pixels; at a height of 100 the minimum of 8 rows
    // applies.
    band.cellHeight = std::min<int64_t>(height, std::max<int64_t>(8, height / 16));
    return band;
}

void finishFrame(uint8_t *data, const PatternLook &look, uint64_t frameId)
{
    const int bpp = bytesPerPixel(look.format);
    const int64_t w = look.width;
    if (look.numbered) {
        const NumberBand band = numberBand(w, look.height);
        if (band.fits()) {
            const uint32_t bits = static_cast<uint32_t>(frameId & ((1u << kNumberBits) - 1));
            const size_t cellBytes = static_cast<size_t>(band.cellWidth * bpp);
            // Each cell is written whether black or white, so a buffer that carried an earlier
            // number can be reused. For frame 5, cells 0 and 2 are white, and of cells 24-31 all
            // but 24 and 26.
            for (int64_t y = 0; y < band.cellHeight; ++y) {
                uint8_t *row = data + y * w * bpp;
                for (int cell = 0; cell < kNumberCells; ++cell) {
                    const bool on = cell < kNumberBits ? (bits >> cell) & 1u
                                                       : !((bits >> (cell - kNumberBits)) & 1u);
                    std::memset(row + cell * cellBytes, on ? 255 : 0, cellBytes);
                }
            }
        }
    }
    // Must come after the band, which covers the first pixels and would overwrite the stamp there.
    stampFrame(data, w * look.height, bpp, frameId);
}

} // namespace camsim
