// The built plug-in, loaded once per process through hostkit as a host loads it, for the tests'
// fixture and the fuzz targets; aborts the program with Qt's reason when it cannot be loaded.
#ifndef TESTS_LOADEDPLUGIN_H
#define TESTS_LOADEDPLUGIN_H

#include "cameraplugin.h"

#include <cstdio>
#include <cstdlib>

inline const CameraPlugin &loadedPlugin()
{
    // Kept to the end of the process: Qt deletes plug-in root objects at exit.
    static CameraPlugin *plugin = new CameraPlugin(QStringLiteral(DO3THINK_PLUGIN_PATH));
    if (!plugin->root()) {
        std::fprintf(stderr, "%s\n", qPrintable(plugin->error()));
        std::abort();
    }
    return *plugin;
}

#endif
