// Image parameters on the host's fixed scales, mapped onto each camera's own ranges, which are
// read from the SDK at every call. Nothing is cached and nothing is clamped.
#include "do3thinkcamera.h"

#include "scaling.h"

namespace {

// Host scale full values.
constexpr double kSharpnessScale = 100.0;
constexpr double kContrastScale = 200.0;
constexpr double kGammaScale = 250.0;

using RangeQuery = dvpStatus (*)(dvpHandle, dvpIntDescr *);
using IntSetter = dvpStatus (*)(dvpHandle, int32_t);
using IntGetter = dvpStatus (*)(dvpHandle, int32_t *);

// A range the SDK did not report leaves no line to map along: the set is skipped.
void setInteger(dvpHandle handle, int value, double fullScale, RangeQuery query, IntSetter set)
{
    dvpIntDescr range{};
    if (query(handle, &range) != DVP_STATUS_OK)
        return;
    const float step = scaling::integerStep(range.min, range.max, fullScale);
    set(handle, scaling::integerToCamera(value, range.min, step));
}

// ...and the read-back reports 0.
int getInteger(dvpHandle handle, double fullScale, RangeQuery query, IntGetter get)
{
    int32_t current = 0;
    dvpIntDescr range{};
    if (query(handle, &range) != DVP_STATUS_OK)
        return 0;
    const float step = scaling::integerStep(range.min, range.max, fullScale);
    // A failed read may have written a value all the same: it reads as one that wrote nothing.
    if (get(handle, &current) != DVP_STATUS_OK)
        current = 0;
    return scaling::integerToHost(current, range.min, step);
}

} // namespace

void Do3thinkCamera::SetExposeTime(int value)
{
    dvpSetExposure(handle, scaling::exposureToCamera(value));
}

int Do3thinkCamera::GetExposeTime()
{
    double current = 1.0;
    if (dvpGetExposure(handle, &current) != DVP_STATUS_OK)
        current = 1.0;
    return scaling::exposureToHost(current);
}

void Do3thinkCamera::SetAdjustPlus(int value)
{
    dvpFloatDescr range{};
    if (dvpGetAnalogGainDescr(handle, &range) != DVP_STATUS_OK)
        return;
    const float step = scaling::gainStep(range.min, range.max);
    dvpSetAnalogGain(handle, scaling::gainToCamera(value, range.min, step));
}

int Do3thinkCamera::GetAdjustPlus()
{
    float current = 0.0f;
    dvpFloatDescr range{};
    if (dvpGetAnalogGainDescr(handle, &range) != DVP_STATUS_OK)
        return 0;
    const float step = scaling::gainStep(range.min, range.max);
    if (dvpGetAnalogGain(handle, &current) != DVP_STATUS_OK)
        current = 0.0f;
    return scaling::gainToHost(current, range.min, step);
}

void Do3thinkCamera::SetSharp(int value)
{
    setInteger(handle, value, kSharpnessScale, dvpGetSharpnessDescr, dvpSetSharpness);
}

int Do3thinkCamera::GetSharp()
{
    return getInteger(handle, kSharpnessScale, dvpGetSharpnessDescr, dvpGetSharpness);
}

void Do3thinkCamera::SetContrast(int value)
{
    setInteger(handle, value, kContrastScale, dvpGetContrastDescr, dvpSetContrast);
}

int Do3thinkCamera::GetContrast()
{
    return getInteger(handle, kContrastScale, dvpGetContrastDescr, dvpGetContrast);
}

void Do3thinkCamera::SetGamma(int value)
{
    setInteger(handle, value, kGammaScale, dvpGetGammaDescr, dvpSetGamma);
}

int Do3thinkCamera::GetGamma()
{
    return getInteger(handle, kGammaScale, dvpGetGammaDescr, dvpGetGamma);
}

void Do3thinkCamera::SetWDR(bool enable)
{
    dvpSetConfigString(handle, "HdrEnable", enable ? "true" : "false");
}

void Do3thinkCamera::SetHMirror(bool enable)
{
    dvpSetFlipHorizontalState(handle, enable);
}

void Do3thinkCamera::SetVMirror(bool enable)
{
    dvpSetFlipVerticalState(handle, enable);
}

void Do3thinkCamera::CameraChangeTrig(bool enable)
{
    dvpSetTriggerState(handle, enable);
    dvpSetTriggerSource(handle, DVP_TRIGGER_SOURCE_SOFTWARE);
}

void Do3thinkCamera::CameraSetSpeed(int) {}

void Do3thinkCamera::SetOnceWB() {}

QJsonObject Do3thinkCamera::setOnceExposeTime(bool)
{
    return QJsonObject();
}
