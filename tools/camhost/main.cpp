// camhost: a command-line host for camera plug-ins. It loads the plug-in with QPluginLoader and
// drives it through CameraInterface alone: list cameras, grab images to PNG, stream with a status
// line a second, restore defaults, and come back from a lost camera. This file reads the command
// line and hands over to the command (commands.cpp); the exit codes are in exitcodes.h.
#include "cameraplugin.h"
#include "commands.h"
#include "exitcodes.h"
#include "settingsfile.h"
#include "terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

namespace {

int usage(const QString &message)
{
    err() << "camhost: " << message << Qt::endl;
    return Usage;
}

} // namespace

int main(int argc, char **argv)
{
    // QtGui only encodes the PNG files, which needs no GUI application (one would also take
    // "-plugin" as its own option).
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("camhost");
    // Before anything can block: INT, TERM and HUP end camhost with 128 + the signal's number,
    // after closing the camera.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::arrived, &app, &QCoreApplication::quit);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Command-line host for camera plug-ins.\n\n"
        "Commands:\n"
        "  list                 list the cameras found by discovery\n"
        "  grab CAMERA          save new images as PNG files\n"
        "  stream CAMERA        stream and print a status line every second\n"
        "  defaults CAMERA      reset the camera and print (or write) its settings\n"
        "CAMERA is a camera's name; when no camera has that name and it is a whole number, it is\n"
        "the camera's index from 'list'. --index N always picks by index.\n\n"
        "Settings file keys (a file written by 'defaults' loads back as it is):\n"
        + settingsfile::describeKeys() + "\n\nExit codes:\n" + exitCodeTable());
    parser.addHelpOption();
    parser.addPositionalArgument("command", "list, grab, stream or defaults");
    parser.addPositionalArgument("camera", "camera name or index", "[camera]");
    // --camera-plugin, as in camviewer, whose Qt takes -plugin for itself; --plugin stays.
    const QCommandLineOption pluginOpt({"camera-plugin", "plugin"}, "Plug-in file (default: the one beside camhost).",
                                       "path");
    const QCommandLineOption indexOpt("index", "Pick the camera by its index from 'list'.", "n");
    const QCommandLineOption jsonOpt("json", "list: print JSON.");
    const QCommandLineOption colorOpt("color", "Colour images, 4 bytes a pixel (the default): a colour camera gives "
                                               "colour, a monochrome one grey.");
    const QCommandLineOption monoOpt("mono", "Monochrome images, 1 byte a pixel.");
    const QCommandLineOption settingsOpt("settings", "Settings file applied after every open (at most 1 MiB).", "file");
    const QCommandLineOption framesOpt("frames", QStringLiteral("grab: number of new images, 1 to %1 (default 1).")
                                                     .arg(kMaxFrames), "n", "1");
    const QCommandLineOption outOpt("out", "grab: output directory; defaults: output file.", "path");
    const QCommandLineOption overwriteOpt("overwrite", "Replace existing output files.");
    const QCommandLineOption secondsOpt("seconds", "stream: duration (default: until Ctrl-C).", "s");
    const QCommandLineOption noReconnectOpt("no-reconnect", "Exit with code 7 when the camera is lost.");
    parser.addOptions({pluginOpt, indexOpt, jsonOpt, colorOpt, monoOpt, settingsOpt, framesOpt, outOpt, overwriteOpt,
                       secondsOpt, noReconnectOpt});
    parser.process(app);

    Options o;
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return usage("no command given; see --help");
    o.command = args.first();
    if (!QStringList{"list", "grab", "stream", "defaults"}.contains(o.command))
        return usage(QStringLiteral("unknown command '%1'; see --help").arg(printable(o.command)));
    bool ok = true;
    if (parser.isSet(indexOpt)) {
        o.index = parser.value(indexOpt).toInt(&ok);
        if (!ok || o.index < 0)
            return usage("--index needs a whole number of at least 0");
    }
    const int wanted = o.command == "list" || o.index >= 0 ? 1 : 2;
    if (args.size() < wanted)
        return usage(QStringLiteral("%1 needs a camera name or --index N").arg(o.command));
    if (args.size() > wanted)
        return usage(QStringLiteral("unexpected argument '%1'").arg(printable(args.at(wanted))));
    if (wanted == 2)
        o.camera = args.at(1);

    o.frames = parser.value(framesOpt).toInt(&ok);
    if (!ok || o.frames < 1 || o.frames > kMaxFrames)
        return usage(QStringLiteral("--frames needs a whole number from 1 to %1").arg(kMaxFrames));
    if (parser.isSet(secondsOpt)) {
        o.seconds = parser.value(secondsOpt).toDouble(&ok);
        if (!ok || !std::isfinite(o.seconds) || o.seconds <= 0 || o.seconds > kMaxSeconds)
            return usage(QStringLiteral("--seconds needs a positive number of at most %1").arg(kMaxSeconds));
    }
    o.json = parser.isSet(jsonOpt);
    if (parser.isSet(colorOpt) && parser.isSet(monoOpt))
        return usage("--color and --mono exclude each other");
    o.color = !parser.isSet(monoOpt);
    o.overwrite = parser.isSet(overwriteOpt);
    o.reconnect = !parser.isSet(noReconnectOpt);
    o.hasOut = parser.isSet(outOpt);
    o.out = parser.value(outOpt);

    o.hasSettings = parser.isSet(settingsOpt);
    if (o.hasSettings) {
        const QString path = parser.value(settingsOpt);
        QJsonObject document;
        QString error;
        if (!settingsfile::read(path, &document, &error))
        {
            err() << "camhost: " << error << Qt::endl;
            return SettingsError;
        }
        if (!settingsfile::check(document, &o.settings, &error)) {
            err() << "camhost: settings file " << path << ": " << error << Qt::endl;
            return SettingsError;
        }
    }
    if (SignalWatcher::received())
        return SignalBase + SignalWatcher::received();

    CameraPlugin plugin(parser.isSet(pluginOpt) ? parser.value(pluginOpt) : CameraPlugin::defaultPath());
    if (!plugin.isLoaded()) {
        err() << "camhost: " << plugin.error() << Qt::endl;
        return PluginError;
    }
    if (o.command == "list")
        return runList(plugin, o);
    if (o.command == "grab")
        return runGrab(plugin, o);
    if (o.command == "stream")
        return runStream(plugin, o);
    return runDefaults(plugin, o);
}
