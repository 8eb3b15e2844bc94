// The SDK's C entry points: each journals the call, answers with an injected status when a
// fault matches, and otherwise hands the call to the simulator.
#include "dvpcamera.h"
#include "simulator.h"

#include <cstdio>
#include <exception>

using camsim::Device;
using camsim::formatArguments;
using camsim::Simulator;

#define CAMSIM_ENTER(handle, index, command, ...)                                                \
    Simulator &sim = Simulator::instance();                                                     \
    if (auto injected = sim.enter(__func__, formatArguments(__VA_ARGS__), handle, index, command)) \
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
#define CAMSIM_ENTER_HANDLE(...) CAMSIM_ENTER(firstArgument(__VA_ARGS__), -1, -1, __VA_ARGS__)

namespace camsim {

dvpStatus failedCall(const char *function, const char *what) noexcept
{
    std::fprintf(stderr, "camsim: %s failed: %s\n", function, what);
    return DVP_STATUS_UNKNOWN;
}

} // namespace camsim

namespace {

template <typename First, typename... Rest>
uint32_t firstArgument(First first, const Rest &...)
{
    return first;
}

template <typename T>
dvpStatus writeOut(T *out, T value)
{
    if (!out)
        return DVP_STATUS_PARAMETER_INVALID;
    *out = value;
    return DVP_STATUS_OK;
}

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

dvpStatus dvpRefresh(uint32_t *count)
try {
    Simulator &sim = Simulator::instance();
    if (auto injected = sim.enter(__func__, std::string()))
        return *injected;
    return sim.refresh(count);
}
CAMSIM_CATCH

dvpStatus dvpEnum(uint32_t index, dvpCameraInfo *info)
try {
    CAMSIM_ENTER(0, index, -1, index);
    return sim.enumerate(index, info);
}
CAMSIM_CATCH

dvpStatus dvpConfigEx(uint32_t index, uint32_t command, uint32_t param, void *record)
try {
    std::string written;
    if (record && command == DVP_CONFIG_NET_WRITE) {
        const auto *net = static_cast<const dvpNetConfig *>(record);
        written = camsim::fieldText(net->address, sizeof net->address) + ", "
                  + camsim::fieldText(net->netmask, sizeof net->netmask) + ", "
                  + camsim::fieldText(net->mode, sizeof net->mode);
    }
    CAMSIM_ENTER(0, index, command, index, command, param, written.c_str());
    return sim.configEx(index, command, record);
}
CAMSIM_CATCH

dvpStatus dvpOpenByName(const char *name, int32_t openMode, dvpHandle *handle)
try {
    CAMSIM_ENTER(0, -1, -1, name, openMode);
    return sim.openByName(name, handle);
}
CAMSIM_CATCH

dvpStatus dvpIsValid(dvpHandle handle, bool *valid)
try {
    CAMSIM_ENTER_HANDLE(handle);
    return sim.isValid(handle, valid);
}
CAMSIM_CATCH

dvpStatus dvpClose(dvpHandle handle)
try {
    CAMSIM_ENTER_HANDLE(handle);
    return sim.close(handle);
}
CAMSIM_CATCH

dvpStatus dvpGetStreamState(dvpHandle handle, int32_t *state)
try {
    CAMSIM_ENTER_HANDLE(handle);
    return sim.streamState(handle, state);
}
CAMSIM_CATCH

dvpStatus dvpStart(dvpHandle handle)
try {
    CAMSIM_ENTER_HANDLE(handle);
    return sim.setStreaming(handle, true);
}
CAMSIM_CATCH

dvpStatus dvpStop(dvpHandle handle)
try {
    CAMSIM_ENTER_HANDLE(handle);
    return sim.setStreaming(handle, false);
}
CAMSIM_CATCH

dvpStatus dvpSetTargetFormat(dvpHandle handle, int32_t format)
try {
    CAMSIM_ENTER_HANDLE(handle, format);
    if (format != DVP_FORMAT_RGB24 && format != DVP_FORMAT_MONO8)
        return DVP_STATUS_PARAMETER_INVALID;
    return sim.withDevice(handle, [&](Device &d) {
        d.targetFormat = format;
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH

dvpStatus dvpGetFrame(dvpHandle handle, dvpFrame *frame, void **data, uint32_t timeoutMs)
try {
    CAMSIM_ENTER_HANDLE(handle, timeoutMs);
    return sim.getFrame(handle, frame, data, timeoutMs);
}
CAMSIM_CATCH

dvpStatus dvpGetRoi(dvpHandle handle, dvpRegion *roi)
try {
    CAMSIM_ENTER_HANDLE(handle);
    if (!roi)
        return DVP_STATUS_PARAMETER_INVALID;
    return sim.withDevice(handle, [&](Device &d) {
        *roi = dvpRegion{0, 0, d.config.width, d.config.height};
        return DVP_STATUS_OK;
    });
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
    CAMSIM_ENTER_HANDLE(handle, event);
    return sim.registerCallback(handle, callback, event, context);
}
CAMSIM_CATCH

dvpStatus dvpSetConfigString(dvpHandle handle, const char *name, const char *value)
try {
    CAMSIM_ENTER_HANDLE(handle, name, value);
    if (!name || !value)
        return DVP_STATUS_PARAMETER_INVALID;
    return sim.withDevice(handle, [&](Device &d) {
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
        d.aeOperation = operation;
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH

dvpStatus dvpLoadDefault(dvpHandle handle)
try {
    CAMSIM_ENTER_HANDLE(handle);
    return sim.withDevice(handle, [&](Device &d) {
        d.loadDefaults();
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
#define CAMSIM_GETTER(function, type, member)                                                    \
    dvpStatus function(dvpHandle handle, type *value)                                            \
    try {                                                                                        \
        CAMSIM_ENTER_HANDLE(handle);                                                             \
        return sim.withDevice(handle, [&](Device &d) { return writeOut(value, d.member); });     \
    }                                                                                            \
    CAMSIM_CATCH
#define CAMSIM_DESCRIBER(function, type, range)                                                  \
    dvpStatus function(dvpHandle handle, type *descr)                                            \
    try {                                                                                        \
        CAMSIM_ENTER_HANDLE(handle);                                                             \
        return sim.withDevice(handle, [&](Device &d) { return describe(descr, d.config.range); }); \
    }                                                                                            \
    CAMSIM_CATCH

CAMSIM_SETTER(dvpSetExposure, double, exposure)
CAMSIM_GETTER(dvpGetExposure, double, exposure)
CAMSIM_DESCRIBER(dvpGetAnalogGainDescr, dvpFloatDescr, gain)
CAMSIM_SETTER(dvpSetAnalogGain, float, gain)
CAMSIM_GETTER(dvpGetAnalogGain, float, gain)
CAMSIM_DESCRIBER(dvpGetSharpnessDescr, dvpIntDescr, sharpness)
CAMSIM_SETTER(dvpSetSharpness, int32_t, sharpness)
CAMSIM_GETTER(dvpGetSharpness, int32_t, sharpness)
CAMSIM_DESCRIBER(dvpGetContrastDescr, dvpIntDescr, contrast)
CAMSIM_SETTER(dvpSetContrast, int32_t, contrast)
CAMSIM_GETTER(dvpGetContrast, int32_t, contrast)
CAMSIM_DESCRIBER(dvpGetGammaDescr, dvpIntDescr, gamma)
CAMSIM_SETTER(dvpSetGamma, int32_t, gamma)
CAMSIM_GETTER(dvpGetGamma, int32_t, gamma)
CAMSIM_SETTER(dvpSetGammaState, bool, gammaState)
CAMSIM_SETTER(dvpSetContrastState, bool, contrastState)
CAMSIM_SETTER(dvpSetSharpnessState, bool, sharpnessState)
CAMSIM_SETTER(dvpSetFlipHorizontalState, bool, flipHorizontal)
CAMSIM_SETTER(dvpSetFlipVerticalState, bool, flipVertical)
dvpStatus dvpSetTriggerState(dvpHandle handle, bool on)
try {
    CAMSIM_ENTER_HANDLE(handle, on);
    return sim.withDevice(handle, [&](Device &d) {
        d.trigger = on;
        d.pendingTriggers = 0; // triggers count from the moment trigger mode is on
        return DVP_STATUS_OK;
    });
}
CAMSIM_CATCH
CAMSIM_SETTER(dvpSetTriggerSource, int32_t, triggerSource)

} // extern "C"
