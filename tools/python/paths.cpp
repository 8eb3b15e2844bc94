// Where the module finds the camera plug-in and the simulator.
#include "paths.h"

#include "cameraplugin.h"
#include "hostedge.h"

namespace pydo3think {

namespace {

// Turns the Python arguments into the loader's choice, with default files looked up relative to
// the module's own directory. Both defaults list the installed path before the build tree's, and
// the order matters because firstFile() chooses among them.
QString besideModule(const QStringList &candidates)
{
    // Static, so that its address lies inside this loaded library; a local's would be on the
    // stack.
    static const char here = 0;
    return CameraPlugin::firstFile(CameraPlugin::directoryHolding(&here), candidates);
}

QString defaultPluginPath()
{
    return besideModule({QStringLiteral(DO3THINK_INSTALLED_PLUGIN), QStringLiteral("../do3think/libdo3think.so")});
}

QString simulatorPath()
{
    return besideModule({QStringLiteral(DO3THINK_INSTALLED_SIMULATOR), QStringLiteral("../libdvp.so")});
}

} // namespace

QString text(const std::optional<std::string> &s)
{
    return s ? QString::fromStdString(*s) : QString();
}

pluginloader::Choice loading(const std::optional<std::string> &plugin, bool simulator,
                             const std::optional<std::string> &sdk)
{
    return hostedge::choice(text(plugin), simulator, text(sdk), defaultPluginPath(), simulatorPath(),
                            hostedge::Spelling::Python);
}

} // namespace pydo3think
