// Which of the discovered cameras a user means: by name, by index, or the first one; and the
// refusals every host gives in the same words (no such camera, a name that is also another
// camera's index, two cameras the plug-in cannot tell apart).
#ifndef CAMERASELECTION_H
#define CAMERASELECTION_H

#include "camerainterface.h"

#include <QString>
#include <QVector>

namespace cameraselection {

// The cameras as a user reads them: "NAME (INDEX), ...", or "none".
QString known(const QVector<_cameraInfo> &cameras);

// `index` >= 0 picks by index. Otherwise `camera` is a name; when no camera has that name and
// it is a whole number, it is an index; when it is empty, the first camera found is meant. On
// failure `error` says why and names the cameras there are.
bool select(const QVector<_cameraInfo> &cameras, const QString &camera, int index, _cameraInfo *found,
            QString *error);

} // namespace cameraselection

#endif
