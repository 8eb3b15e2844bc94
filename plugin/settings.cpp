// The host's JSON settings document: InitSetting applies it key by key, RestoreDefaultSettings
// resets the camera and writes the resulting values back. The two use different keys for the
// same parameters; both vocabularies are the host's and are kept exactly as they are.
#include "do3thinkcamera.h"

#include "tsanannotations.h"

#include <QDebug>

namespace {

int readInteger(const QJsonObject &settings, const char *key)
{
    return settings.value(QLatin1String(key)).toInt(0);
}

bool readBoolean(const QJsonObject &settings, const char *key)
{
    return settings.value(QLatin1String(key)).toBool(false);
}

// Integer 1 means on; every other value, JSON true included, means off.
bool readSwitch(const QJsonObject &settings, const char *key)
{
    return readInteger(settings, key) == 1;
}

bool has(const QJsonObject &settings, const char *key)
{
    return settings.contains(QLatin1String(key));
}

} // namespace

void Do3thinkCamera::InitSetting(QJsonObject settings)
{
    if (has(settings, "sysUsage"))
        CameraChangeTrig(readBoolean(settings, "sysUsage"));
    if (has(settings, "gain"))
        SetAdjustPlus(readInteger(settings, "gain"));
    if (has(settings, "exposetime"))
        SetExposeTime(readInteger(settings, "exposetime"));
    if (has(settings, "contrast"))
        SetContrast(readInteger(settings, "contrast"));
    if (has(settings, "sharp"))
        SetSharp(readInteger(settings, "sharp"));
    if (has(settings, "gammma"))
        SetGamma(readInteger(settings, "gammma"));
    if (has(settings, "WDR"))
        SetWDR(readBoolean(settings, "WDR"));
    if (has(settings, "speed"))
        CameraSetSpeed(readInteger(settings, "speed"));
    if (has(settings, "HMirror"))
        SetHMirror(readBoolean(settings, "HMirror"));
    if (has(settings, "VMirror"))
        SetVMirror(readBoolean(settings, "VMirror"));
}

// The defaults may carry another region: the buffers follow it as CameraOpen sizes them, once
// the grab thread is out of its last hand-off, so that no frame of one size meets buffers of
// another. The host's buffer was sized for the image the open reported, so a region of more
// bytes than the buffers hold now has no buffers that fit: false, as when none can be had.
bool Do3thinkCamera::followRegion()
{
    dvpRegion region{};
    if (dvpGetRoi(handle, &region) != DVP_STATUS_OK
        || (region.width == width && region.height == height))
        return true;
    const long long bytes = (long long)(buffersHoldColor() ? 4 : 1) * region.width * region.height;
    if (region.width > 0 && region.height > 0 && bytes > (long long)imageSize) {
        qInfo() << "restore default settings fail, image larger than the open's :" << region.width
                << region.height;
        return false;
    }
    if (grabThread) {
        grabThread->isRunning = false;
        grabThread->wait();
        tsan::acquired(grabThread);
    }
    return sizeBuffers(DVP_STATUS_OK, region, "restore default settings fail");
}

void Do3thinkCamera::RestoreDefaultSettings(QJsonObject &settings, int)
{
    CameraStop();
    dvpLoadDefault(handle);
    applyFixedSetup(); // as CameraOpen makes it
    const bool deliverable = followRegion();

    settings["exposeTime"] = GetExposeTime();
    settings["adjustPlus"] = GetAdjustPlus();
    settings["sharp"] = GetSharp();
    settings["contrast"] = GetContrast();
    settings["gamma"] = GetGamma();

    if (has(settings, "speed"))
        CameraSetSpeed(readInteger(settings, "speed"));
    if (has(settings, "isHMirror"))
        SetHMirror(readSwitch(settings, "isHMirror"));
    if (has(settings, "isVMirror"))
        SetVMirror(readSwitch(settings, "isVMirror"));
    if (has(settings, "sysUsage"))
        CameraChangeTrig(readBoolean(settings, "sysUsage"));
    if (has(settings, "isWDR")) {
        settings["isWDR"] = false;
        SetWDR(readBoolean(settings, "isWDR"));
    }
    // A region the buffers cannot follow: the camera is given back rather than streamed into
    // buffers of another size.
    if (deliverable)
        CameraStart();
    else
        CameraClose();
}
