// The SDK's C entry points: each journals the call, answers with an injected status when a
// fault matches, and otherwise hands the call to the simulator.
#include "dvpcamera.h"
#include "simulator.h"

#include <cstdio>
#include <exception>
#include <optional>

using camsim::Device;
using camsim::formatArguments;
using camsim::Simulator;

// A macro and not a function, because __func__ has to name the entry point: that name goes into
// the journal and is what a fault is matched against. It declares `sim` and `injected` in the
// caller's scope, so it can appear once per scope and the code after it relies on both names.
// Calls without a handle pass 0, those without an index or a command pass -1.
#define CAMSIM_ENTER(handle, index, command, ...)                                                \
    Simulator &sim = Simulator::instance();                                                     \
    const std::optional<int32_t> injected =                                                     \
        sim.enter(__func__, formatArguments(__VA_ARGS__), handle, index, command);
// Without out-parameters: an injected status is the answer.
#define CAMSIM_ENTER_PLAIN(handle, index, command, ...)                                          \
    CAMSIM_ENTER(handle, index, command, __VA_ARGS__)                                            \
    if (injected)                                                                                \
        return *injected;

// No exception crosses the C interface: a call that cannot get its memory (or fails otherwise
// inside) fails with DVP_STATUS_UNKNOWN and a line on standard error.
#define CAMSIM_CATCH                                                                             \
    catch (const std::exception &e)                                                              \
    {                                                                                            \
        return camsim::failedCall(__func__, e.what());                                           \
    }                                                                                            \
    catch (...)                                                                                  \
    {                                                                                            \
        return camsim::failedCall(__func__, "unknown error");                                    \
    }

// Calls whose first argument is the handle, which the journal and the fault match both use.
#define CAMSIM_ENTER_HANDLE(...) CAMSIM_ENTER_PLAIN(firstArgument(__VA_ARGS__), -1, -1, __VA_ARGS__)
// Calls with out-parameters: the status (injected or the simulator's) goes through answer(),
// which may write over them when the call failed.
#define CAMSIM_ENTER_HANDLE_OUT(...) CAMSIM_ENTER(firstArgument(__VA_ARGS__), -1, -1, __VA_ARGS__)

namespace camsim {

// Runs inside the catch handlers, where a further exception would reach the C caller; noexcept
// rules that out, and the text goes straight to fprintf without building a string. It returns the
// status so that a handler is a single return statement. The exception has left answer() by then,
// so this path does not fill the out-parameters.
dvpStatus failedCall(const char *function, const char *what) noexcept
{
    std::fprintf(stderr, "camsim: %s failed: %s\n", function, what);
    return DVP_STATUS_UNKNOWN;
}

} // namespace camsim

namespace {

// Picks the handle out of a macro's variadic list, so an entry point names its arguments once. For
// dvpSetTargetFormat with handle 2 and format 10, the list is (2, 10): the fault match gets 2 and
// the journal gets both. The unnamed rest may be empty, as in dvpClose.
template <typename First, typename... Rest>
uint32_t firstArgument(First first, const Rest &...)
{
    return first;
}

// T is deduced from both parameters, so the device member must have exactly the type of the
// out-parameter; a mismatch fails to compile instead of converting silently.
template <typename T>
dvpStatus writeOut(T *out, T value)
{
    // The getters call this from inside withDevice(), so the pointer is checked only after the
    // handle has been accepted.
    if (!out)
        return DVP_STATUS_PARAMETER_INVALID;
    *out = value;
    return DVP_STATUS_OK;
}

// The answer of a call with out-parameters: the injected status, or the call's own. A failure
// fills the out-parameters with plausible wrong values when the scenario asks for it
// ("failedCalls": "write"), as an SDK may write before it finds that it fails.
template <typename Call, typename Scribble>
dvpStatus answer(Simulator &sim, const std::optional<int32_t> &injected, Call &&call,
                 Scribble &&scribble)
{
    // With an injected status `call` is not evaluated, so the simulator's state stays as it was.
    const dvpStatus status = injected ? *injected : call();
    // Covers injected failures and the simulator's own alike. An injected DVP_STATUS_OK returns
    // success with neither lambda run, leaving the out-parameters untouched.
    if (status != DVP_STATUS_OK && sim.failedCallsWrite())
        scribble();
    return status;
}

// Accepts null, because a null out-parameter may be the very reason why the call failed.
template <typename T>
void scribble(T *out, T value)
{
    if (out)
        *out = value;
}

// Another camera's size and a format other than the one asked for; the data is a few bytes of
// stale memory, far smaller than a frame of that size.
unsigned char staleFrameBytes[64];

void scribbleFrame(dvpFrame *frame, void **data)
{
    // The two pointers are tested separately: a caller may have passed one and not the other.
    if (frame) {
        *frame = dvpFrame{};
        frame->format = DVP_FORMAT_MONO8;
        frame->width = 2448;
        frame->height = 2048;
        // One byte per pixel, matching the mono format above: 2448 * 2048 = 5013504 bytes claimed,
        // while `data` points to 64. A caller that ignores the status and copies the frame reads
        // far past the array, which a memory checker can report.
        frame->bytes = 2448u * 2048u;
        frame->frameId = 7;
    }
    if (data)
        *data = staleFrameBytes;
}

// T is deduced from both limits, so they must have the same type: 0.0f with 64.0f for the gain, 0
// with 4095 for the integer settings.
template <typename Descr, typename T>
void scribbleRange(Descr *descr, T min, T max)
{
    if (!descr)
        return;
    *descr = Descr{};
    descr->min = min;
    descr->max = max;
    descr->step = 1;
    // The upper limit serves as the default, so the record is consistent in itself and a range
    // check cannot tell it from a real one.
    descr->defaultValue = max;
}

// Serves dvpFloatDescr and dvpIntDescr, which share their field names. Clearing the record first
// sets `flags` to 0, and the step is 1 for each setting, the float gain included.
template <typename Descr, typename T>
dvpStatus describe(Descr *descr, const camsim::Range<T> &range)
{
    if (!descr)
        return DVP_STATUS_PARAMETER_INVALID;
    *descr = Descr{};
    descr->min = range.min;
    descr->max = range.max;
    descr->step = 1;
    descr->defaultValue = range.defaultValue;
    return DVP_STATUS_OK;
}

} // namespace

extern "C" {

// The function body is itself a try block, so the handlers below also cover Simulator::instance()
// and the journalling, not just the call to the simulator.
dvpStatus dvpRefresh(uint32_t *count)
try {
    Simulator &sim = Simulator::instance();
    // There are no input arguments to format, so this enters directly with an empty text and
    // leaves the other parameters at their defaults.
    const std::optional<int32_t> injected = sim.enter(__func__, std::string());
    // The suffix in 3u matters: scribble() deduces one type from the pointer and the value, and a
    // plain 3 would be an int against uint32_t.
    return answer(sim, injected, [&] { return sim.refresh(count); }, [&] { scribble(count, 3u); });
}
CAMSIM_CATCH

dvpStatus dvpEnum(uint32_t index, dvpCameraInfo *info)
try {
    // The index appears twice: first as the value that a fault's `index` is matched with, then as
    // the argument for the journal.
    CAMSIM_ENTER(0, index, -1, index);
    return answer(sim, injected, [&] { return sim.enumerate(index, info); }, [&] {
        if (info)
            sim.otherRecord(index, info);
    });
}
CAMSIM_CATCH

dvpStatus dvpConfigEx(uint32_t index, uint32_t command, uint32_t param, void *record)
try {
    // Text of the record for the journal. It has to be built before CAMSIM_ENTER, which writes the
    // entry, and only for a write: on a read the record is output and may still be uninitialised.
    std::string written;
    if (record && command == DVP_CONFIG_NET_WRITE) {
        const auto *net = static_cast<const dvpNetConfig *>(record);
        // The fields are read with their sizes, since a full one has no terminator. Gateway, host
        // address and identity are not journalled.
        written = camsim::fieldText(net->address, sizeof net->address) + ", "
                  + camsim::fieldText(net->netmask, sizeof net->netmask) + ", "
                  + camsim::fieldText(net->mode, sizeof net->mode);
    }
    // `param` reaches the journal but not the simulator, so it has no influence on the result.
    CAMSIM_ENTER(0, index, command, index, command, param, written.c_str());
    return answer(sim, injected, [&] { return sim.configEx(index, command, record); }, [&] {
        // A read that fails may still have filled the record with another camera's settings.
        if (!record || command != DVP_CONFIG_NET_READ)
            return;
        // Identity and MAC are left as the caller had them, so a record from a failed read can
        // still look like the right camera's while its address, netmask, gateway, mode and host
        // address are wrong.
        auto *net = static_cast<dvpNetConfig *>(record);
        camsim::copyField(net->address, sizeof net->address, "192.168.77.7");
        camsim::copyField(net->netmask, sizeof net->netmask, "255.255.0.0");
        camsim::copyField(net->gateway, sizeof net->gateway, "192.168.77.1");
        // Differs from "PERSISTENT", so code that uses the record despite the failure sees another
        // mode as well as other addresses.
        camsim::copyField(net->mode, sizeof net->mode, "DHCP");
        camsim::copyField(net->hostAddress, sizeof net->hostAddress, "192.168.77.1");
    });
}
CAMSIM_CATCH

dvpStatus dvpOpenByName(const char *name, int32_t openMode, dvpHandle *handle)
try {
    // No handle exists yet, so 0 is passed for it. `openMode` is journalled and otherwise unused:
    // the simulator opens in the same way for each value.
    CAMSIM_ENTER(0, -1, -1, name, openMode);
    // On failure the caller may find a handle in its variable, so a non-zero handle does not show
    // that the open succeeded; the status does.
    return answer(sim, injected, [&] { return sim.openByName(name, handle); }, [&] {
        if (handle)
            *handle = sim.otherHandle(0);
    });
}
CAMSIM_CATCH

dvpStatus dvpIsValid(dvpHandle handle, bool *valid)
try {
    CAMSIM_ENTER_HANDLE_OUT(handle);
    // The wrong answer is `true`: a caller that looks at the flag and not at the status would go
    // on using a handle that could not be checked.
    return answer(sim, injected, [&] { return sim.isValid(handle, valid); },
                  [&] { scribble(valid, true); });
}
CAMSIM_CATCH

dvpStatus dvpClose(dvpHandle handle)
try {
    // An injected status returns here, before sim.close(): the session stays open and the handle
    // still has to be closed.
    CAMSIM_ENTER_HANDLE(handle);
    return sim.close(handle);
}
CAMSIM_CATCH

dvpStatus dvpGetStreamState(dvpHandle handle, int32_t *state)
try {
    CAMSIM_ENTER_HANDLE_OUT(handle);
    // The cast gives the enumerator the type of `*state`; without it, the template would see two
    // different types and not compile. "Running" is the value that would mislead a caller which
    // restarts a stopped stream.
    return answer(sim, injected, [&] { return sim.streamState(handle, state); },
                  [&] { scribble(state, int32_t(DVP_STREAM_RUNNING)); });
}
CAMSIM_CATCH

dvpStatus dvpStart(dvpHandle handle)
try {
    // An injected failure returns before the stream state is touched, so a failed start leaves a
    // stopped camera stopped.
    CAMSIM_ENTER_HANDLE(handle);
    return sim.setStreaming(handle, true);
}
CAMSIM_CATCH

dvpStatus dvpStop(dvpHandle handle)
try {
    // As with the start, an injected failure changes nothing: a camera that was streaming goes on
    // streaming.
    CAMSIM_ENTER_HANDLE(handle);
    return sim.setStreaming(handle, false);
}
CAMSIM_CATCH

dvpStatus dvpSetTargetFormat(dvpHandle handle, int32_t format)
try {
    // Comes before the format check, so a rejected format still appears in the journal and an
    // injected status takes precedence over the check.
    CAMSIM_ENTER_HANDLE(handle, format);
    if (format != DVP_FORMAT_RGB24 && format != DVP_FORMAT_MONO8)
        return DVP_STATUS_PARAMETER_INVALID;
    // withDevice() finds the device for the handle and runs the lambda on it; the status of either
    // is the call's answer. The simple setters below follow the same pattern.
    return sim.withDevice(handle, [&](Device &d) {
        d.targetFormat = format;
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH

dvpStatus dvpGetFrame(dvpHandle handle, dvpFrame *frame, void **data, uint32_t timeoutMs)
try {
    // Journals the handle and the timeout only. `frame` and `data` are outputs, and their
    // addresses would differ from run to run.
    CAMSIM_ENTER_HANDLE_OUT(handle, timeoutMs);
    return answer(sim, injected, [&] { return sim.getFrame(handle, frame, data, timeoutMs); },
                  [&] { scribbleFrame(frame, data); });
}
CAMSIM_CATCH

dvpStatus dvpGetRoi(dvpHandle handle, dvpRegion *roi)
try {
    CAMSIM_ENTER_HANDLE_OUT(handle);
    // Stands ahead of answer() because both lambdas write through `roi` without a test of their
    // own. With a null pointer this status therefore also wins over an injected one.
    if (!roi)
        return DVP_STATUS_PARAMETER_INVALID;
    return answer(sim, injected, [&] {
        // The region starts at the origin and has the configured size; for a camera of 640 x 480
        // it is {0, 0, 640, 480}.
        return sim.withDevice(handle, [&](Device &d) {
            *roi = dvpRegion{0, 0, d.config.width, d.config.height};
            return DVP_STATUS_OK;
        });
    }, [&] { *roi = dvpRegion{0, 0, 2448, 2048}; });
}
CAMSIM_CATCH

dvpStatus dvpSetLinkTimeout(dvpHandle handle, uint32_t ms)
try {
    CAMSIM_ENTER_HANDLE(handle, ms);
    return sim.withDevice(handle, [&](Device &d) {
        d.linkTimeout = ms;
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH

dvpStatus dvpRegisterEventCallback(dvpHandle handle, dvpEventCallback callback, dvpEvent event,
                                   void *context)
try {
    // Callback and context are left out of the journal, as their addresses would make its text
    // differ between runs.
    CAMSIM_ENTER_HANDLE(handle, event);
    return sim.registerCallback(handle, callback, event, context);
}
CAMSIM_CATCH

dvpStatus dvpSetConfigString(dvpHandle handle, const char *name, const char *value)
try {
    CAMSIM_ENTER_HANDLE(handle, name, value);
    // The comparison below builds a std::string from `name`, which is undefined for a null
    // pointer, so both texts are checked first.
    if (!name || !value)
        return DVP_STATUS_PARAMETER_INVALID;
    return sim.withDevice(handle, [&](Device &d) {
        // Compares the characters, not the pointers, and is case-sensitive. Any other name is
        // refused, so a misspelt setting shows up as a failure; the handle has been resolved by
        // then.
        if (std::string(name) != "HdrEnable")
            return DVP_STATUS_NOT_SUPPORTED;
        d.hdrEnable = value;
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH

dvpStatus dvpSetAeOperation(dvpHandle handle, int32_t operation)
try {
    CAMSIM_ENTER_HANDLE(handle, operation);
    return sim.withDevice(handle, [&](Device &d) {
        // Stored as given, with no check of the range, so a test can read back exactly what the
        // caller sent.
        d.aeOperation = operation;
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH

dvpStatus dvpLoadDefault(dvpHandle handle)
try {
    // An injected status returns here, before the defaults are loaded, so the earlier parameter
    // values remain in force.
    CAMSIM_ENTER_HANDLE(handle);
    return sim.withDevice(handle, [&](Device &d) {
        d.loadDefaultsWithRegion();
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH

// Parameter setters and getters keep the values as given; the device model does not clamp.
#define CAMSIM_SETTER(function, type, member)                                                    \
    dvpStatus function(dvpHandle handle, type value)                                             \
    try {                                                                                        \
        CAMSIM_ENTER_HANDLE(handle, value);                                                      \
        return sim.withDevice(handle, [&](Device &d) {                                           \
            d.member = value;                                                                    \
            return DVP_STATUS_OK;                                                                \
        });                                                                                      \
    }                                                                                            \
    CAMSIM_CATCH
// A failed read may write a value of another setting.
#define CAMSIM_GETTER(function, type, member, wrong)                                             \
    dvpStatus function(dvpHandle handle, type *value)                                            \
    try {                                                                                        \
        CAMSIM_ENTER_HANDLE_OUT(handle);                                                         \
        return answer(sim, injected,                                                             \
                      [&] { return sim.withDevice(handle, [&](Device &d) { return writeOut(value, d.member); }); }, \
                      [&] { scribble(value, type(wrong)); });                                    \
    }                                                                                            \
    CAMSIM_CATCH
#define CAMSIM_DESCRIBER(function, type, range, wrongMin, wrongMax)                              \
    dvpStatus function(dvpHandle handle, type *descr)                                            \
    try {                                                                                        \
        CAMSIM_ENTER_HANDLE_OUT(handle);                                                         \
        return answer(sim, injected,                                                             \
                      [&] { return sim.withDevice(handle, [&](Device &d) { return describe(descr, d.config.range); }); }, \
                      [&] { scribbleRange(descr, wrongMin, wrongMax); });                        \
    }                                                                                            \
    CAMSIM_CATCH

CAMSIM_SETTER(dvpSetExposure, double, exposure)
CAMSIM_GETTER(dvpGetExposure, double, exposure, 333000.0)
CAMSIM_DESCRIBER(dvpGetAnalogGainDescr, dvpFloatDescr, gain, 0.0f, 64.0f)
CAMSIM_SETTER(dvpSetAnalogGain, float, gain)
CAMSIM_GETTER(dvpGetAnalogGain, float, gain, 12.5f)
CAMSIM_DESCRIBER(dvpGetSharpnessDescr, dvpIntDescr, sharpness, 0, 4095)
CAMSIM_SETTER(dvpSetSharpness, int32_t, sharpness)
CAMSIM_GETTER(dvpGetSharpness, int32_t, sharpness, 77)
CAMSIM_DESCRIBER(dvpGetContrastDescr, dvpIntDescr, contrast, 0, 4095)
CAMSIM_SETTER(dvpSetContrast, int32_t, contrast)
CAMSIM_GETTER(dvpGetContrast, int32_t, contrast, 77)
CAMSIM_DESCRIBER(dvpGetGammaDescr, dvpIntDescr, gamma, 0, 4095)
CAMSIM_SETTER(dvpSetGamma, int32_t, gamma)
CAMSIM_GETTER(dvpGetGamma, int32_t, gamma, 77)
CAMSIM_SETTER(dvpSetGammaState, bool, gammaState)
CAMSIM_SETTER(dvpSetContrastState, bool, contrastState)
CAMSIM_SETTER(dvpSetSharpnessState, bool, sharpnessState)
CAMSIM_SETTER(dvpSetFlipHorizontalState, bool, flipHorizontal)
CAMSIM_SETTER(dvpSetFlipVerticalState, bool, flipVertical)
dvpStatus dvpSetTriggerState(dvpHandle handle, bool on)
try {
    // Written out instead of using CAMSIM_SETTER, because it changes a second member along with
    // the state.
    CAMSIM_ENTER_HANDLE(handle, on);
    return sim.withDevice(handle, [&](Device &d) {
        d.trigger = on;
        // Runs for each call, also one that repeats the current state: with 3 triggers pending,
        // switching on again drops them to 0 and the next frame needs a new trigger.
        d.pendingTriggers = 0; // triggers count from the moment trigger mode is on
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH
CAMSIM_SETTER(dvpSetTriggerSource, int32_t, triggerSource)

} // extern "C"
