// The host vocabulary's one table.
#include "hostvocabulary.h"

#include <QJsonValue>

#include <cmath>

namespace hostvocabulary {

namespace {

// The host's scales: exposure in milliseconds (the SDK's microseconds / 1000), the others from
// 0 to their full scale, mapped linearly onto each camera's range.
const std::vector<Entry> kEntries = {
    {"exposetime", "exposeTime", Kind::Integer, 0, 2147483, "exposure", "Exposure (ms)", "exposure time in ms",
     Role::Parameter, &CameraInterface::SetExposeTime, nullptr, 1000},
    {"gain", "adjustPlus", Kind::Integer, 0, 64, "gain", "Gain",
     "analog gain, 0 = the camera's lowest, 64 = its highest", Role::Parameter, &CameraInterface::SetAdjustPlus,
     nullptr, 64},
    {"sharp", nullptr, Kind::Integer, 0, 100, "sharpness", "Sharpness", "sharpness, 0-100 over the camera's range",
     Role::Parameter, &CameraInterface::SetSharp, nullptr, 100},
    {"contrast", nullptr, Kind::Integer, 0, 200, "contrast", "Contrast", "contrast, 0-200 over the camera's range",
     Role::Parameter, &CameraInterface::SetContrast, nullptr, 200},
    {"gammma", "gamma", Kind::Integer, 0, 250, "gamma", "Gamma", "gamma, 0-250 over the camera's range",
     Role::Parameter, &CameraInterface::SetGamma, nullptr, 250},
    {"WDR", "isWDR", Kind::Boolean, 0, 1, "wdr", "Wide dynamic range", "wide dynamic range", Role::Switch, nullptr, &CameraInterface::SetWDR, 1},
    {"HMirror", "isHMirror", Kind::Switch, 0, 1, "hmirror", "Mirror horizontally", "mirror left to right", Role::Switch, nullptr, &CameraInterface::SetHMirror, 1},
    {"VMirror", "isVMirror", Kind::Switch, 0, 1, "vmirror", "Mirror vertically", "mirror top to bottom", Role::Switch, nullptr, &CameraInterface::SetVMirror, 1},
    {"sysUsage", nullptr, Kind::Boolean, 0, 1, "trigger", "Trigger mode",
     "trigger mode (software trigger source); the plug-in sends no trigger, so frames stop until one comes",
     Role::Switch, nullptr, &CameraInterface::CameraChangeTrig, 1},
    {"speed", nullptr, Kind::Integer, -2147483647 - 1, 2147483647, "speed", "Speed",
     "speed (the plug-in ignores it)", Role::Ignored, &CameraInterface::CameraSetSpeed, nullptr, 0},
};

} // namespace

// The table is constant, so references and pointers to its rows stay valid while the program runs.
// It is built during static initialisation, so another source file's static initialisers must not
// rely on it.
const std::vector<Entry> &entries()
{
    return kEntries;
}

// Compares whole names with their case: "gamma" and "gammma" both find the gamma row, "Gamma"
// finds nothing. If two rows shared a name, the earlier one would win.
const Entry *entryNamed(const QString &name)
{
    for (const Entry &e : kEntries)
        if (namesOf(e).contains(name))
            return &e;
    return nullptr;
}

// The gamma row gives "gamma", "gammma": its otherName equals its id and is dropped. A row whose
// otherName is null adds nothing for it.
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

namespace {

// The id must be in the table, since running past the last row is undefined behaviour. Whoever
// renames an id there must rename it in the two entry() functions as well.
const Entry &entryWithId(const char *id)
{
    for (const Entry &e : kEntries)
        if (qstrcmp(e.id, id) == 0)
            return e;
    Q_UNREACHABLE();
}

} // namespace

// Looks the row up by id rather than by position, so rows can be moved or inserted without
// touching this. A new enumerator needs its case here, as the end of the function must not be
// reached.
const Entry &entry(Parameter parameter)
{
    switch (parameter) {
    case Parameter::Exposure: return entryWithId("exposure");
    case Parameter::Gain: return entryWithId("gain");
    case Parameter::Sharpness: return entryWithId("sharpness");
    case Parameter::Contrast: return entryWithId("contrast");
    case Parameter::Gamma: return entryWithId("gamma");
    }
    Q_UNREACHABLE();
}

const Entry &entry(Switch which)
{
    switch (which) {
    case Switch::WideDynamicRange: return entryWithId("wdr");
    case Switch::MirrorHorizontally: return entryWithId("hmirror");
    case Switch::MirrorVertically: return entryWithId("vmirror");
    case Switch::TriggerMode: return entryWithId("trigger");
    }
    Q_UNREACHABLE();
}

QJsonObject defaultsRequest()
{
    QJsonObject request;
    for (const Entry &e : kEntries) {
        // Goes by role, not by kind, so speed, which is Ignored, is left out although
        // readByReset() is true for it.
        if (!e.isSwitch())
            continue;
        // Here the kind picks the JSON type of "off": the mirrors get the number 0, the others
        // false. The result is isWDR false, isHMirror 0, isVMirror 0 and sysUsage false.
        request[QLatin1String(e.fileName())] = e.kind == Kind::Switch ? QJsonValue(0) : QJsonValue(false);
    }
    return request;
}

// Sorts each parameter into values or outOfScale; one that `restored` does not contain appears in
// neither.
Reported readReported(const QJsonObject &restored)
{
    Reported reported;
    for (const Entry &e : kEntries) {
        if (!e.isParameter() || !restored.contains(QLatin1String(e.fileName())))
            continue;
        const QJsonValue v = restored.value(QLatin1String(e.fileName()));
        const double d = v.toDouble(std::nan(""));
        // Fractions such as 12.5 fail the floor comparison, and anything that is not a number
        // fails the first test. What passes lies between two int limits, so the cast to int below
        // is exact.
        if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < e.low || d > e.high) {
            // With 17 significant digits a double is printed without loss. An adjustPlus of 70
            // reads "adjustPlus 70 lies outside the host scale 0 to 64".
            reported.outOfScale << QStringLiteral("%1 %2 lies outside the host scale %3 to %4")
                                       .arg(QLatin1String(e.fileName()))
                                       .arg(v.isDouble() ? QString::number(d, 'g', 17) : QStringLiteral("(not a number)"))
                                       .arg(e.low).arg(e.high);
            continue;
        }
        // The key changes vocabulary here: adjustPlus 20 goes in and gain 20 comes out, ready for
        // InitSetting.
        reported.values[QLatin1String(e.initName)] = int(d);
    }
    return reported;
}

} // namespace hostvocabulary
