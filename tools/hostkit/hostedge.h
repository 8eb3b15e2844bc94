// The edge every host shares: the common choices of plug-in and SDK (camhost's and camviewer's
// --camera-plugin, --simulator and --sdk; the element's camera-plugin, simulator and sdk
// properties; the module's plugin, simulator and sdk arguments) made into one choice for the
// process's loader, with the message each host's users read when the camera maker's SDK is
// missing. Settings loading is settingsfile::load(), discovery off the caller's thread is
// Discovery, and signals are hostsignals.
#ifndef HOSTEDGE_H
#define HOSTEDGE_H

#include "pluginloader.h"

#include <QString>

namespace hostedge {

// How each kind of host's users choose the simulator or another SDK.
enum class Spelling { CommandLine, GStreamer, Python };
QString sdkChoice(Spelling spelling);

// The choice from a host's settings: `pluginPath` (empty: `defaultPlugin`), the simulator
// (`simulatorPath`) or another SDK (`sdk`, which wins), for a host that finds the plug-in and
// the simulator at paths of its own. A simulator that is not there is named with its package.
pluginloader::Choice choice(const QString &pluginPath, bool simulator, const QString &sdk,
                            const QString &defaultPlugin, const QString &simulatorPath, Spelling spelling);

// The same for a program: the plug-in and the simulator beside it (CameraPlugin::defaultPath(),
// CameraPlugin::simulatorPath()).
pluginloader::Choice commandLineChoice(const QString &pluginPath, bool simulator, const QString &sdk);

} // namespace hostedge

#endif
