// The simulator's control API for tests, demos and tools.
#include "camsim.h"

#include "simulator.h"

#include "scenario.h"

#include <algorithm>

namespace camsim {

// Every function here that touches cameras, faults or the journal goes through the one shared
// Simulator instance, so a load here replaces the cameras that all other callers see.
bool loadScenario(const std::string &json, std::string *error)
{
    return Simulator::instance().load(json, error);
}

bool loadScenarioFile(const std::string &path, std::string *error)
{
    std::string text;
    std::string why;
    // The || stops at the first failure: an unreadable file never reaches loadScenario, so the
    // current cameras stay, and `why` holds the reason of the step that failed.
    if (!readScenarioFile(path, &text, &why) || !loadScenario(text, &why)) {
        // The caller may pass no error string. On success a given one is left untouched, so its
        // content alone does not tell the result.
        if (error)
            *error = path + ": " + why;
        return false;
    }
    return true;
}

std::string defaultScenarioJson()
{
    return defaultScenario();
}

void reset()
{
    Simulator &sim = Simulator::instance();
    // Faults go before the load so that none outlives the old cameras; the journal goes last, so
    // that nothing recorded until then remains in it.
    sim.faults.clear();
    sim.load(defaultScenario(), nullptr);
    sim.journal.clear();
}

bool disconnect(const std::string &name, int delayMs)
{
    // The bool is the wanted connection state: false unplugs, and reconnect() passes true through
    // the same call.
    return Simulator::instance().scheduleConnection(name, false, delayMs);
}

bool reconnect(const std::string &name, int delayMs)
{
    return Simulator::instance().scheduleConnection(name, true, delayMs);
}

void injectFault(const Fault &fault)
{
    Simulator::instance().faults.add(fault);
}

void clearFaults()
{
    Simulator::instance().faults.clear();
}

bool raiseEvent(const std::string &name, dvpEvent event, int32_t param)
{
    return Simulator::instance().raiseEvent(name, event, param);
}

bool stallFrames(const std::string &name, bool stalled)
{
    // withNamedDevice runs the lambda on the named camera and its result tells whether the name
    // was known; the setters below work the same way.
    return Simulator::instance().withNamedDevice(name,
                                                 [&](Device &d, Session *) { d.stalled = stalled; });
}

bool trigger(const std::string &name, int count)
{
    // Refused before the conversion to uint64_t below, where -1 would wrap round to 2^64 - 1
    // pending triggers.
    if (count < 1)
        return false;
    // Set inside the lambda, so that the mode reported is the one that decided whether the
    // triggers were added. Triggers add up: calls with 2 and 3 leave 5 pending if no frame was
    // taken between them.
    bool inTriggerMode = false;
    const bool known = Simulator::instance().withNamedDevice(name, [&](Device &d, Session *) {
        inTriggerMode = d.trigger;
        if (d.trigger)
            d.pendingTriggers += uint64_t(count);
    });
    return known && inTriggerMode;
}

bool returnAtResolution(const std::string &name, int32_t width, int32_t height)
{
    if (width < 1 || height < 1 || width > 65536 || height > 65536)
        return false;
    // Only notes the size for the next reconnect; the camera's current width and height stay as
    // they are.
    return Simulator::instance().withNamedDevice(name, [&](Device &d, Session *) {
        d.returnWidth = width;
        d.returnHeight = height;
    });
}

bool overrideFrameFormat(const std::string &name, int32_t format, int frames)
{
    // A new override replaces the former one and does not add to it: 5 frames followed by a call
    // with 2 leaves 2.
    return Simulator::instance().withNamedDevice(name, [&](Device &d, Session *) {
        d.overrideFormat = format;
        d.overrideFrames = frames;
    });
}

bool reportStreamState(const std::string &name, int32_t state)
{
    return Simulator::instance().withNamedDevice(
        name, [&](Device &d, Session *) { d.reportedStreamState = state; });
}

std::vector<Call> journal()
{
    return Simulator::instance().journal.calls();
}

std::vector<std::string> journalTexts(const std::string &prefix)
{
    std::vector<std::string> texts;
    for (const Call &call : journal()) {
        // Compares the start of the function name, not the text with its arguments: "dvpSet" takes
        // dvpSetAnalogGain but not dvpGetFrame. A name shorter than the prefix does not match, and
        // an empty prefix takes every call.
        if (call.function.compare(0, prefix.size(), prefix) == 0)
            texts.push_back(call.text);
    }
    return texts;
}

void clearJournal()
{
    Simulator::instance().journal.clear();
}

namespace {

// Under the camera's lock.
CameraState stateOf(const Device &d, const Session *s)
{
    CameraState c;
    c.name = d.config.name;
    c.connected = d.connected;
    // A null session means that the camera is not open; streaming and handle then fall back to
    // false and 0, while the other fields come from the device and are filled in either case.
    c.open = s != nullptr;
    c.streaming = s && s->streaming;
    c.handle = s ? s->handle : 0;
    c.width = d.config.width;
    c.height = d.config.height;
    c.targetFormat = d.targetFormat;
    c.exposure = d.exposure;
    c.gain = d.gain;
    c.sharpness = d.sharpness;
    c.contrast = d.contrast;
    c.gamma = d.gamma;
    c.gammaState = d.gammaState;
    c.contrastState = d.contrastState;
    c.sharpnessState = d.sharpnessState;
    c.flipHorizontal = d.flipHorizontal;
    c.flipVertical = d.flipVertical;
    c.trigger = d.trigger;
    c.triggerSource = d.triggerSource;
    c.aeOperation = d.aeOperation;
    c.linkTimeout = d.linkTimeout;
    c.hdrEnable = d.hdrEnable;
    // The sizes passed are those of whole arrays. Should one of these members become a pointer,
    // sizeof would silently give the pointer's size instead.
    c.address = fieldText(d.network.address, sizeof d.network.address);
    c.netmask = fieldText(d.network.netmask, sizeof d.network.netmask);
    c.mode = fieldText(d.network.mode, sizeof d.network.mode);
    c.hostAddress = fieldText(d.network.hostAddress, sizeof d.network.hostAddress);
    c.framesDelivered = d.framesDelivered;
    return c;
}

} // namespace

bool cameraState(const std::string &name, CameraState *state)
{
    // With a null `state` the call only tells whether the name is known; for an unknown name
    // *state keeps its old content.
    return Simulator::instance().withNamedDevice(name, [&](Device &d, Session *s) {
        if (state)
            *state = stateOf(d, s);
    });
}

std::vector<CameraState> cameraStates()
{
    std::vector<CameraState> states;
    Simulator::instance().forEachDevice([&](const Device &d, const Session *s) { states.push_back(stateOf(d, s)); });
    return states;
}

std::vector<uint8_t> renderFrame(const std::string &name, int32_t format, uint64_t frameId)
{
    // Only the look is taken inside the callback; the rendering, which is the slow part, works on
    // that copy afterwards. An unknown name or a missing pattern gives an empty vector.
    PatternLook look;
    if (!Simulator::instance().withNamedDevice(name,
                                               [&](Device &d, Session *) { look = d.look(format); }))
        return {};
    const auto pattern = Simulator::instance().pattern.frame(look, frameId);
    if (!pattern)
        return {};
    // finishFrame writes into the buffer it gets, so it works on a copy and the pattern itself
    // stays unchanged.
    std::vector<uint8_t> frame(pattern->data(), pattern->data() + pattern->size());
    finishFrame(frame.data(), look, frameId);
    return frame;
}

uint32_t readStamp(const unsigned char *image, int64_t pixels, int bytesPerPixel, bool last)
{
    // Four whole pixels are needed for a stamp. The 0 returned here is also the stamp of a frame
    // id whose low 32 bits are zero.
    if (!image || pixels < 4 || bytesPerPixel < 1)
        return 0;
    // For 100 pixels of 3 bytes the last stamp starts at byte (100 - 4) * 3 = 288.
    const unsigned char *from = image + (last ? (pixels - 4) * bytesPerPixel : 0);
    uint32_t stamp = 0;
    // Takes the first channel of each pixel, lowest byte first: 0x2c, 0x01, 0, 0 gives 300.
    for (int i = 0; i < 4; ++i)
        stamp |= uint32_t(from[i * bytesPerPixel]) << (8 * i);
    return stamp;
}

int64_t readFrameNumber(const unsigned char *image, int width, int height, int channels,
                        int64_t stride)
{
    // The stride check is done in 64 bits and also refuses negative strides, so every row read
    // below lies within the picture.
    if (!image || width < 1 || height < 1 || !(channels == 1 || channels == 3 || channels == 4)
        || stride < int64_t(width) * channels)
        return -1;
    const NumberBand band = numberBand(width, height);
    if (!band.fits())
        return -1;
    // Each cell's middle half, away from its edges where an encoder blurs one cell into the next
    // (and from the stamp in the first pixels).
    const int64_t x0 = band.cellWidth / 4, x1 = std::max(x0 + 1, band.cellWidth * 3 / 4);
    // A cell 16 rows high is read in rows 4 to 11. The max keeps at least one row (and column) for
    // tiny cells, so the division for the mean never has a zero divisor.
    const int64_t y0 = band.cellHeight / 4, y1 = std::max(y0 + 1, band.cellHeight * 3 / 4);
    uint32_t bits = 0, check = 0;
    // Cells run from left to right: the first kNumberBits hold the number, lowest bit first, and
    // the rest hold the check value.
    for (int cell = 0; cell < kNumberCells; ++cell) {
        uint64_t sum = 0;
        for (int64_t y = y0; y < y1; ++y) {
            const unsigned char *p = image + y * stride + (cell * band.cellWidth + x0) * channels;
            // Averaging the three channels makes RGB and BGR read alike; a fourth byte is stepped
            // over but not counted.
            for (int64_t x = x0; x < x1; ++x, p += channels)
                sum += channels == 1 ? p[0] : (unsigned(p[0]) + p[1] + p[2]) / 3;
        }
        const uint64_t mean = sum / uint64_t((x1 - x0) * (y1 - y0));
        // A cell far from both black and white is not a cell of the band (the pattern's bars
        // are all a third or more from both).
        if (mean >= 64 && mean <= 192)
            return -1;
        const uint32_t on = mean > 192 ? 1u : 0u;
        if (cell < kNumberBits)
            bits |= on << cell;
        else
            check |= on << (cell - kNumberBits);
    }
    // The check cells hold the inverse of the number's low 8 bits: number 5 needs 0xfa. A
    // uniformly black or white strip therefore fails, as its number and check bits are all equal.
    if (check != (~bits & 0xffu))
        return -1;
    return bits;
}

} // namespace camsim
