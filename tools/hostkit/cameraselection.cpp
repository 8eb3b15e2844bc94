// Which of the discovered cameras a user means.
#include "cameraselection.h"

#include "cameraplugin.h"

#include <QStringList>

namespace cameraselection {

// Turns a user's name or index into one discovered record, or into an error text in which known()
// lists the available cameras. Ambiguity is refused rather than settled by list order, and the
// result is written only on success.
QString known(const QVector<_cameraInfo> &cameras)
{
    QStringList names;
    for (const _cameraInfo &c : cameras)
        names << QStringLiteral("%1 (%2)").arg(recordName(c)).arg(c.index);
    return names.isEmpty() ? QStringLiteral("none") : names.join(", ");
}

bool select(const QVector<_cameraInfo> &cameras, const QString &camera, int index, _cameraInfo *found,
            QString *error)
{
    const _cameraInfo *byName = nullptr, *byIndex = nullptr;
    bool isNumber = index >= 0;
    // toInt sets isNumber to whether the text is a whole number: with index -1, "2" looks for
    // index 2, while "cam2" or an empty text matches no index.
    const int wantedIndex = index >= 0 ? index : camera.toInt(&isNumber);
    for (const _cameraInfo &c : cameras) {
        if (index < 0 && recordName(c) == camera)
            byName = &c;
        if (isNumber && c.index == wantedIndex)
            byIndex = &c;
    }
    // For the text "2", a camera named 2 at index 5 and another camera at index 2 both match, so
    // neither is taken. An index of 0 or more skips the name match, so this cannot arise.
    if (byName && byIndex && byName != byIndex) {
        *error = QStringLiteral("'%1' is the name of camera %2 and the index of camera %3; "
                                "use --index N to pick by index")
                     .arg(camera).arg(byName->index).arg(recordName(*byIndex));
        return false;
    }
    const _cameraInfo *chosen = byName ? byName : byIndex;
    if (!chosen && index < 0 && camera.isEmpty() && !cameras.isEmpty())
        chosen = &cameras.first();
    if (!chosen) {
        const QString wanted = index >= 0 ? QStringLiteral("index %1").arg(index) : camera;
        *error = cameras.isEmpty() ? QStringLiteral("no camera %1: no cameras were found").arg(wanted)
                                   : QStringLiteral("no camera %1; known cameras: %2").arg(wanted, known(cameras));
        // An empty request gets this far only when the list is empty, so there is no wanted camera
        // to name.
        if (camera.isEmpty() && index < 0)
            *error = QStringLiteral("no cameras were found");
        return false;
    }
    // The plug-in opens a camera by its name, which records cut to 64 bytes: another camera
    // of the same name would be opened instead.
    for (const _cameraInfo &c : cameras) {
        // Compared by address, because chosen points into this same list and would otherwise match
        // itself.
        if (&c != chosen && recordName(c) == recordName(*chosen)) {
            *error = QStringLiteral("cameras %1 and %2 share the name '%3' (names are cut to 64 bytes), "
                                    "so the plug-in cannot tell them apart; give one of them another name")
                         .arg(chosen->index).arg(c.index).arg(recordName(c));
            return false;
        }
    }
    *found = *chosen;
    return true;
}

} // namespace cameraselection
