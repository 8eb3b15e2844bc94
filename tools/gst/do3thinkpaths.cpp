// The camera plug-in and the simulator, relative to this library's directory.
#include "do3thinkpaths.h"

#include "cameraplugin.h"

#include <QStringList>

namespace {

// Looks the candidates up from the directory of the library holding this code, not the
// application's.
QString besideLibrary(const QStringList &candidates)
{
    // Only its address matters: a static lies inside this library's own mapping, where a stack or
    // heap address would not.
    static const char here = 0;
    return CameraPlugin::firstFile(CameraPlugin::directoryHolding(&here), candidates);
}

} // namespace

QString defaultPluginPath()
{
    return besideLibrary({QStringLiteral(DO3THINK_PLUGIN_FROM_GST "/libdo3think.so"),
                          QStringLiteral("../do3think/libdo3think.so")});
}

QString simulatorPath()
{
    return besideLibrary({QStringLiteral(DO3THINK_SIMULATOR_FROM_GST "/libdvp.so"), QStringLiteral("../libdvp.so")});
}
