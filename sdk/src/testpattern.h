// Test-pattern frames: colour bars over a grey ramp with a bar that moves from frame to frame.
// Brightness follows exposure and gain, orientation the flip states. Patterns are rendered once
// per look and reused; only the frame stamp differs between frames of one look.
#ifndef CAMSIM_TESTPATTERN_H
#define CAMSIM_TESTPATTERN_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace camsim {

// Everything that decides what a frame looks like, apart from its frame id.
struct PatternLook {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;     // DVP_FORMAT_RGB24 or DVP_FORMAT_MONO8
    bool colorSensor = true;
    bool flipHorizontal = false;
    bool flipVertical = false;
    uint32_t brightness = 256; // 256 = as rendered; scaled by exposure and gain
    bool numbered = false;     // the frame number drawn as a band of cells along the top

    bool operator==(const PatternLook &o) const
    {
        return width == o.width && height == o.height && format == o.format
               && colorSensor == o.colorSensor && flipHorizontal == o.flipHorizontal
               && flipVertical == o.flipVertical && brightness == o.brightness
               && numbered == o.numbered;
    }
};

constexpr int kPatternPhases = 4;

// Frame bytes in memory of their own, from the heap: a frame that cannot get its memory is a
// failed call, not an exception.
class FrameBytes
{
public:
    // Replaces the bytes by `size` new ones (uncleared); false, with none, when the memory
    // cannot be had.
    bool allocate(size_t size);
    // Under AddressSanitizer, retire() makes a read of the bytes an error until lend() hands
    // them out again: a frame its caller no longer owns. No effect otherwise.
    void retire();
    void lend();
    uint8_t *data() { return bytes_.get(); }
    const uint8_t *data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> bytes_;
    size_t size_ = 0;
};

int bytesPerPixel(int32_t format);

class TestPattern
{
public:
    // The unstamped frame of one phase (frameId % kPatternPhases); shared and immutable. Null
    // when the memory for it cannot be had.
    std::shared_ptr<const FrameBytes> frame(const PatternLook &look, uint64_t frameId);

private:
    struct Entry {
        PatternLook look;
        std::shared_ptr<const FrameBytes> phases[kPatternPhases];
    };
    std::mutex lock_;
    std::vector<Entry> cache_; // most recently used last
};

// Writes the stamp of `frameId` into the first and the last four pixels.
void stampFrame(uint8_t *data, int64_t pixels, int bytesPerPixel, uint64_t frameId);

// What makes one frame of a look differ from the next: the stamp, and the drawn frame number
// for a numbered look. `data` holds a frame of `look`.
void finishFrame(uint8_t *data, const PatternLook &look, uint64_t frameId);

// The drawn frame number: 32 cells side by side along the top of the picture, each black or
// white; cells 0-23 hold the low 24 bits of the frame id (least significant first), cells 24-31
// the inverse of bits 0-7, so that a misread picture is told from a read one. Cells are large
// (width / 32 wide, height / 16 but at least 8 rows tall) so that they survive lossy encoding.
struct NumberBand {
    int64_t cellWidth = 0;
    int64_t cellHeight = 0;
    bool fits() const { return cellWidth > 0; }
};
constexpr int kNumberCells = 32;
constexpr int kNumberBits = 24;
NumberBand numberBand(int64_t width, int64_t height);

} // namespace camsim

#endif
