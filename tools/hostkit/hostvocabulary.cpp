// The host vocabulary's one table.
#include "hostvocabulary.h"

#include <QJsonValue>

#include <cmath>

namespace hostvocabulary {

namespace {

using P = Parameter;
using S = Switch;

constexpr int kNone = -1;

// The host's scales: exposure in milliseconds (the SDK's microseconds / 1000), the others from
// 0 to their full scale, mapped linearly onto each camera's range.
const std::vector<Entry> kEntries = {
    {"exposetime", "exposeTime", Kind::Integer, 0, 2147483, "exposure", "Exposure (ms)", "exposure time in ms",
     int(P::Exposure), kNone, &CameraInterface::SetExposeTime, nullptr, 1000},
    {"gain", "adjustPlus", Kind::Integer, 0, 64, "gain", "Gain",
     "analog gain, 0 = the camera's lowest, 64 = its highest", int(P::Gain), kNone, &CameraInterface::SetAdjustPlus,
     nullptr, 64},
    {"sharp", nullptr, Kind::Integer, 0, 100, "sharpness", "Sharpness", "sharpness, 0-100 over the camera's range",
     int(P::Sharpness), kNone, &CameraInterface::SetSharp, nullptr, 100},
    {"contrast", nullptr, Kind::Integer, 0, 200, "contrast", "Contrast", "contrast, 0-200 over the camera's range",
     int(P::Contrast), kNone, &CameraInterface::SetContrast, nullptr, 200},
    {"gammma", "gamma", Kind::Integer, 0, 250, "gamma", "Gamma", "gamma, 0-250 over the camera's range",
     int(P::Gamma), kNone, &CameraInterface::SetGamma, nullptr, 250},
    {"WDR", "isWDR", Kind::Boolean, 0, 1, "wdr", "Wide dynamic range", "wide dynamic range", kNone,
     int(S::WideDynamicRange), nullptr, &CameraInterface::SetWDR, 1},
    {"HMirror", "isHMirror", Kind::Switch, 0, 1, "hmirror", "Mirror horizontally", "mirror left to right", kNone,
     int(S::MirrorHorizontally), nullptr, &CameraInterface::SetHMirror, 1},
    {"VMirror", "isVMirror", Kind::Switch, 0, 1, "vmirror", "Mirror vertically", "mirror top to bottom", kNone,
     int(S::MirrorVertically), nullptr, &CameraInterface::SetVMirror, 1},
    {"sysUsage", nullptr, Kind::Boolean, 0, 1, "trigger", "Trigger mode",
     "trigger mode (software trigger source); the plug-in sends no trigger, so frames stop until one comes",
     kNone, int(S::TriggerMode), nullptr, &CameraInterface::CameraChangeTrig, 1},
    {"speed", nullptr, Kind::Integer, -2147483647 - 1, 2147483647, "speed", "Speed",
     "speed (the plug-in ignores it)", kNone, kNone, &CameraInterface::CameraSetSpeed, nullptr, 0},
};

} // namespace

const std::vector<Entry> &entries()
{
    return kEntries;
}

const Entry *entryNamed(const QString &name)
{
    for (const Entry &e : kEntries)
        if (namesOf(e).contains(name))
            return &e;
    return nullptr;
}

QStringList namesOf(const Entry &e)
{
    QStringList names{QLatin1String(e.id)};
    for (const char *n : {e.initName, e.otherName})
        if (n && !names.contains(QLatin1String(n)))
            names << QLatin1String(n);
    return names;
}

QStringList allNames()
{
    QStringList names;
    for (const Entry &e : kEntries)
        names << namesOf(e);
    return names;
}

const Entry &entry(Parameter parameter)
{
    for (const Entry &e : kEntries)
        if (e.parameter == int(parameter))
            return e;
    Q_UNREACHABLE();
}

const Entry &entry(Switch which)
{
    for (const Entry &e : kEntries)
        if (e.switchIndex == int(which))
            return e;
    Q_UNREACHABLE();
}

QJsonObject defaultsRequest()
{
    QJsonObject request;
    for (const Entry &e : kEntries) {
        if (e.switchIndex < 0)
            continue;
        request[QLatin1String(e.fileName())] = e.kind == Kind::Switch ? QJsonValue(0) : QJsonValue(false);
    }
    return request;
}

Reported readReported(const QJsonObject &restored)
{
    Reported reported;
    for (const Entry &e : kEntries) {
        if (e.parameter < 0 || !restored.contains(QLatin1String(e.fileName())))
            continue;
        const QJsonValue v = restored.value(QLatin1String(e.fileName()));
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < e.low || d > e.high) {
            reported.outOfScale << QStringLiteral("%1 %2 lies outside the host scale %3 to %4")
                                       .arg(QLatin1String(e.fileName()))
                                       .arg(v.isDouble() ? QString::number(d, 'g', 17) : QStringLiteral("(not a number)"))
                                       .arg(e.low).arg(e.high);
            continue;
        }
        reported.values[QLatin1String(e.initName)] = int(d);
    }
    return reported;
}

} // namespace hostvocabulary
