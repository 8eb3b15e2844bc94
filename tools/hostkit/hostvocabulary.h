// The host vocabulary: every parameter and switch a host sets on a camera, with its user-facing
// name (the same in every host: camhost's --set and settings files, the GStreamer element's
// properties, the Python module's attributes, the viewer's widgets), its names in the plug-in's
// two vocabularies, its kind, its range on the host's scale, a label for people and the
// interface call it maps to; and the request with which hosts reset a camera to its defaults.
// The settings check, the camera session, the viewer's controls, the element, the module, its
// type stubs (generated at build time) and the conformance run all read this one table, so that
// a new parameter is one row in it (and its row in the README's table).
//
// The plug-in takes two vocabularies for the same parameters: InitSetting reads "exposetime",
// "gain", "gammma", "WDR", "HMirror" and "VMirror"; RestoreDefaultSettings writes "exposeTime",
// "adjustPlus", "gamma" and reads "isWDR", "isHMirror" and "isVMirror". Stored settings files use
// them, so files and --set keep taking them beside the user-facing names.
#ifndef HOSTVOCABULARY_H
#define HOSTVOCABULARY_H

#include "camerainterface.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace hostvocabulary {

// Integer: a whole number in [low, high]. Boolean: true or false. Switch: true, false, 0 or 1
// (RestoreDefaultSettings reads the mirrors as 1 = on).
enum class Kind { Integer, Boolean, Switch };

// What a row is to a host: a number it sets, a switch it turns, or a key passed on that the
// plug-in ignores (hosts offer no control for it).
enum class Role { Parameter, Switch, Ignored };

// Names for the rows that code refers to; a new row needs none.
enum class Parameter { Exposure, Gain, Sharpness, Contrast, Gamma };
enum class Switch { WideDynamicRange, MirrorHorizontally, MirrorVertically, TriggerMode };

struct Entry {
    const char *initName;   // InitSetting's key; the key of what a CameraSession remembers
    const char *otherName;  // the other vocabulary's key (RestoreDefaultSettings'), or nullptr
    Kind kind;
    int low, high;          // the host's scale
    const char *id;         // the user-facing name: "exposure", "hmirror"
    const char *label;      // for people: "Exposure (ms)"
    const char *meaning;    // for help texts
    Role role;
    void (CameraInterface::*setNumber)(int);
    void (CameraInterface::*setOnOff)(bool);
    int sliderMaximum;      // the part of the scale a slider offers

    bool isParameter() const { return role == Role::Parameter; }
    bool isSwitch() const { return role == Role::Switch; }
    // The name RestoreDefaultSettings uses for it, and the one settings files are saved in.
    const char *fileName() const { return otherName ? otherName : initName; }
    // Whether RestoreDefaultSettings reads it from the object it is given (the switches and
    // the ignored speed), rather than writing it.
    bool readByReset() const { return !isParameter(); }
};

// Every key a user may write, in the order help texts list them.
const std::vector<Entry> &entries();
// The entry any of whose names (the user-facing one, or one of the plug-in's) is `name`; null
// for an unknown key.
const Entry *entryNamed(const QString &name);
// Every name of an entry: the user-facing one first, then the plug-in's that differ from it.
QStringList namesOf(const Entry &entry);
// Every name a user may write, for "did you mean".
QStringList allNames();
const Entry &entry(Parameter parameter);
const Entry &entry(Switch which);

// What hosts give RestoreDefaultSettings: every switch off too, since the interface cannot read
// them back.
QJsonObject defaultsRequest();

// The parameters RestoreDefaultSettings wrote back, in InitSetting's names. A value that is not
// a whole number on the host's scale is left out and named in `outOfScale`, with its value and
// the scale: a camera whose range exceeds what the host scale holds reports such values.
struct Reported {
    QJsonObject values;
    QStringList outOfScale;
};
Reported readReported(const QJsonObject &restored);

} // namespace hostvocabulary

#endif
