// The simulator's control API for tests, demos and tools.
#include "camsim.h"

#include "simulator.h"

#include "scenario.h"

namespace camsim {

// Gives tests and tools a set of free functions over the one Simulator instance, for loading
// scenarios, scheduling connection changes, injecting faults and reading the journal. The
// functions that read or change one camera hand withNamedDevice a lambda that gets the camera's
// Device and its Session, which may be null, and base their result on the bool it returns. State
// shared between calls lives in the simulator: its fault table, journal, pattern source and
// devices. Nothing is kept here.
bool loadScenario(const std::string &json, std::string *error)
{
    return Simulator::instance().load(json, error);
}

bool loadScenarioFile(const std::string &path, std::string *error)
{
    std::string text;
    std::string why;
    // The || parses the text only after a successful read, and either step leaves its reason in
    // why. The local string is needed because readScenarioFile writes its error without a null
    // check, while the caller's error may be null.
    if (!readScenarioFile(path, &text, &why) || !loadScenario(text, &why)) {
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
    sim.faults.clear();
    sim.load(defaultScenario(), nullptr);
    // Cleared last, so the journal is empty afterwards even if loading the default scenario wrote
    // to it.
    sim.journal.clear();
}

// Shares scheduleConnection with reconnect. The bool is the connection state to reach: false here,
// true there.
bool disconnect(const std::string &name, int delayMs)
{
    return Simulator::instance().scheduleConnection(name, false, delayMs);
}

bool reconnect(const std::string &name, int delayMs)
{
    return Simulator::instance().scheduleConnection(name, true, delayMs);
}

// FaultTable::add drops a fault whose count is 0. A positive count is used up by matching calls,
// and a negative one lasts until the table is cleared.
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
    return Simulator::instance().withNamedDevice(name,
                                                 [&](Device &d, Session *) { d.stalled = stalled; });
}

bool trigger(const std::string &name, int count)
{
    // Refused before the cast below: uint64_t(-1) would add an enormous number of triggers.
    if (count < 1)
        return false;
    // Carries the answer out of the lambda. It starts false, so a camera out of trigger mode gives
    // false and its pendingTriggers stay as they were.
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
    // The same bounds as a scenario's width and height. Zero is refused because returnWidth and
    // returnHeight use it for "not set".
    if (width < 1 || height < 1 || width > 65536 || height > 65536)
        return false;
    return Simulator::instance().withNamedDevice(name, [&](Device &d, Session *) {
        // Only stored here; the current region in config stays unchanged until the reconnect takes
        // these values.
        d.returnWidth = width;
        d.returnHeight = height;
    });
}

bool overrideFrameFormat(const std::string &name, int32_t format, int frames)
{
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

// Returns a copy made under the journal's lock, so calls recorded later do not appear in it.
std::vector<Call> journal()
{
    return Simulator::instance().journal.calls();
}

std::vector<std::string> journalTexts(const std::string &prefix)
{
    std::vector<std::string> texts;
    for (const Call &call : journal()) {
        // The prefix is matched against the function name alone, not the arguments. An empty
        // prefix matches every call, and one longer than the name matches none.
        if (call.function.compare(0, prefix.size(), prefix) == 0)
            texts.push_back(call.text);
    }
    return texts;
}

void clearJournal()
{
    Simulator::instance().journal.clear();
}

bool cameraState(const std::string &name, CameraState *state)
{
    return Simulator::instance().withNamedDevice(name, [&](Device &d, Session *s) {
        // Filled completely before it is copied out, and state may be null when the caller only
        // wants the returned bool.
        CameraState c;
        c.connected = d.connected;
        // A null session means that no handle is open; streaming is then false and handle 0.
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
        // The network fields may fill their arrays without a terminator, so each is read with its
        // size as the limit.
        c.address = fieldText(d.network.address, sizeof d.network.address);
        c.netmask = fieldText(d.network.netmask, sizeof d.network.netmask);
        c.mode = fieldText(d.network.mode, sizeof d.network.mode);
        c.hostAddress = fieldText(d.network.hostAddress, sizeof d.network.hostAddress);
        c.framesDelivered = d.framesDelivered;
        if (state)
            *state = c;
    });
}

std::vector<uint8_t> renderFrame(const std::string &name, int32_t format, uint64_t frameId)
{
    // Copied out by the lambda, so the drawing below happens after withNamedDevice has returned
    // and works on a snapshot of the camera's settings.
    PatternLook look;
    if (!Simulator::instance().withNamedDevice(name,
                                               [&](Device &d, Session *) { look = d.look(format); }))
        return {};
    const auto pattern = Simulator::instance().pattern.frame(look, frameId);
    if (!pattern)
        return {};
    // A copy of the pattern, because stampFrame writes into the pixels and the pattern object must
    // keep its own.
    std::vector<uint8_t> frame(pattern->data(), pattern->data() + pattern->size());
    // Widened before multiplying: 65536 x 65536 is 2^32, more than an int32_t holds.
    stampFrame(frame.data(), int64_t(look.width) * look.height, bytesPerPixel(format), frameId);
    return frame;
}

uint32_t readStamp(const unsigned char *image, int64_t pixels, int bytesPerPixel, bool last)
{
    // The stamp takes four pixels, so a smaller image has none. The 0 returned here is also what a
    // stamp of 0 reads as.
    if (!image || pixels < 4 || bytesPerPixel < 1)
        return 0;
    // For the last four pixels of a 10-pixel image at 3 bytes each, reading starts at byte (10 -
    // 4) * 3 = 18.
    const unsigned char *from = image + (last ? (pixels - 4) * bytesPerPixel : 0);
    uint32_t stamp = 0;
    // Takes the first byte of each of four pixels, lowest byte first: 0x2A, 0x01, 0, 0 gives
    // 0x12A, or 298.
    for (int i = 0; i < 4; ++i)
        stamp |= uint32_t(from[i * bytesPerPixel]) << (8 * i);
    return stamp;
}

} // namespace camsim
