// Where the GStreamer plug-in finds the camera plug-in and the simulator: beside itself, as
// installed or as built.
#ifndef DO3THINKPATHS_H
#define DO3THINKPATHS_H

#include <QString>

QString defaultPluginPath();
QString simulatorPath();

#endif
