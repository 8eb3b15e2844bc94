// The hosts' common choices.
#include "hostedge.h"

namespace hostedge {

// The switch has no default, so a compiler that checks enum switches can point at a new Spelling
// without its text. The loader puts the text into its explanation when the plug-in does not load.
QString sdkChoice(Spelling spelling)
{
    switch (spelling) {
    case Spelling::CommandLine: return QStringLiteral("--simulator (simulated cameras) or --sdk PATH");
    case Spelling::GStreamer: return QStringLiteral("simulator=true (simulated cameras) or sdk=PATH");
    case Spelling::Python: return QStringLiteral("simulator=True (simulated cameras) or sdk=PATH");
    }
    return QString();
}

// Looks at no file: the sdkMissing text is filled in whenever the simulator is chosen, and
// pluginloader::load() uses it only if sdkPath does not resolve.
pluginloader::Choice choice(const QString &pluginPath, bool simulator, const QString &sdk,
                            const QString &defaultPlugin, const QString &simulatorPath, Spelling spelling)
{
    pluginloader::Choice c;
    c.pluginPath = pluginPath.isEmpty() ? defaultPlugin : pluginPath;
    // With neither `sdk` nor the simulator the path stays empty, and load() then loads no SDK
    // ahead of the plug-in.
    c.sdkPath = !sdk.isEmpty() ? sdk : simulator ? simulatorPath : QString();
    c.sdkChoice = sdkChoice(spelling);
    // The simulator comes in a package of its own, which a user may not have installed.
    if (sdk.isEmpty() && simulator)
        c.sdkMissing = QStringLiteral("the simulated SDK is not installed (no %1): install the do3think-simulator "
                                      "package").arg(simulatorPath);
    return c;
}

pluginloader::Choice commandLineChoice(const QString &pluginPath, bool simulator, const QString &sdk)
{
    return choice(pluginPath, simulator, sdk, CameraPlugin::defaultPath(), CameraPlugin::simulatorPath(),
                  Spelling::CommandLine);
}

} // namespace hostedge
