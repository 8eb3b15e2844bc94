// camhost: a command-line host for camera plug-ins. It loads the plug-in with QPluginLoader and
// drives it through CameraInterface alone: list cameras, grab images, stream with a status line
// a second, restore defaults, and come back from a lost camera. This file reads the command
// line, each command with its own options, and hands over to the command (commands.cpp); the
// exit codes are in exitcodes.h.
#include "cameraplugin.h"
#include "commands.h"
#include "exitcodes.h"
#include "settingsfile.h"
#include "terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace {

int usage(const QString &message)
{
    err() << "camhost: " << printable(message) << Qt::endl;
    return Usage;
}

int complain(int code, const QString &message)
{
    err() << "camhost: " << printable(message) << Qt::endl;
    return code;
}

// With standard input, output or error closed, the next file opened would take that number and
// be taken for it (the signal pipe's end read as a signal, say): /dev/null stands in for them.
void standInForClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

struct Command {
    const char *name;
    const char *synopsis;
    const char *summary;
    QStringList options; // names of the options it takes, beside the common ones
};

const QList<Command> &commands()
{
    static const QList<Command> all{
        {"list", "list", "list the cameras found by discovery", {"json"}},
        {"grab", "grab CAMERA", "save new images as files (PNG, PGM/PPM or TIFF)",
         {"index", "mono", "color", "settings", "frames", "out", "overwrite", "format", "no-reconnect", "json"}},
        {"stream", "stream CAMERA", "stream and print a status line every second",
         {"index", "mono", "color", "settings", "seconds", "no-reconnect", "json"}},
        {"defaults", "defaults CAMERA", "reset the camera and print (or write) its settings",
         {"index", "settings", "out", "overwrite"}},
        {"check", "check [CAMERA]", "run the conformance cases on a camera (the first found by default)",
         {"index", "json", "interactive", "seconds"}},
    };
    return all;
}

const Command *findCommand(const QString &name)
{
    for (const Command &c : commands())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QString generalHelp()
{
    QString text = QStringLiteral("Usage: camhost COMMAND [CAMERA] [options]\nCommand-line host for camera plug-ins.\n\n"
                                  "Commands (camhost COMMAND --help tells more):\n");
    for (const Command &c : commands())
        text += QStringLiteral("  %1 %2\n").arg(QLatin1String(c.synopsis), -20).arg(QLatin1String(c.summary));
    text += QStringLiteral(
        "\nCAMERA is a camera's name; when no camera has that name and it is a whole number, it is\n"
        "the camera's index from 'list'. --index N always picks by index.\n\n"
        "Common options:\n"
        "  --camera-plugin PATH  plug-in file (default: the one installed or built beside camhost)\n"
        "  --simulator           use the simulated SDK installed or built beside camhost\n"
        "  --sdk PATH            load this libdvp.so before the plug-in\n"
        "  -h, --help            this help, or a command's\n"
        "  -v, --version         camhost's version\n\n"
        "Settings file keys (a file written by 'defaults' loads back as it is):\n");
    text += settingsfile::describeKeys() + "\n\nExit codes:\n" + exitCodeTable() + "\n";
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    standInForClosedStandardStreams();
    // QtGui only encodes image files, which needs no GUI application (one would also take
    // "-plugin" as its own option).
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("camhost");
    QCoreApplication::setApplicationVersion(QStringLiteral(DO3THINK_VERSION));
    // Before anything can block: INT, TERM and HUP end camhost with 128 + the signal's number,
    // after closing the camera.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::arrived, &app, &QCoreApplication::quit);

    const QList<QCommandLineOption> all{
        {{"h", "help"}, "Displays this help."},
        {{"v", "version"}, "Displays camhost's version."},
        // --camera-plugin, as in camviewer, whose Qt takes -plugin for itself; --plugin stays.
        {{"camera-plugin", "plugin"}, "Plug-in file (default: the one installed or built beside camhost).", "path"},
        {"simulator", "Use the simulated SDK installed or built beside camhost."},
        {"sdk", "Load this libdvp.so before the plug-in.", "path"},
        {"index", "Pick the camera by its index from 'list'.", "n"},
        {"json", "Machine-readable output: list, one JSON document; grab and stream, one JSON object a line."},
        {"color", "Colour images, 4 bytes a pixel (the default): a colour camera gives colour, a monochrome one grey."},
        {"mono", "Monochrome images, 1 byte a pixel."},
        {"settings", "Settings file applied after every open (at most 1 MiB; keys in camhost --help).", "file"},
        {"frames", QStringLiteral("Number of new images, 1 to %1 (default 1).").arg(kMaxFrames), "n", "1"},
        {"out", "grab: output directory (default .); defaults: output file, - for standard output.", "path"},
        {"overwrite", "Replace existing output files."},
        {"format", "Image file format: png (default), pnm (PGM for monochrome, PPM for colour), pgm, ppm or tiff.",
         "name", "png"},
        {"seconds", "Duration (default: until interrupted).", "s"},
        {"no-reconnect", "Exit with code 7 when the camera is lost."},
        {"interactive", "check: ask for the camera to be unplugged and plugged back, to check the loss case."},
    };
    const QStringList common{"help", "version", "camera-plugin", "simulator", "sdk"};
    auto optionNamed = [&](const QString &name) {
        for (const QCommandLineOption &o : all)
            if (o.names().contains(name))
                return o;
        return all.first();
    };

    // First the command, then a parser with exactly the options that command takes.
    const QStringList args = QCoreApplication::arguments();
    const Command *command = nullptr;
    for (int i = 1; i < args.size() && !command; ++i) {
        const QString &a = args.at(i);
        if (a.startsWith('-')) {
            // The value of an option given as "--name value" is no command.
            const QString name = a.mid(a.startsWith("--") ? 2 : 1);
            if (!name.contains('=') && !optionNamed(name).valueName().isEmpty() && optionNamed(name).names().contains(name))
                ++i;
            continue;
        }
        command = findCommand(a);
        if (!command)
            return usage(QStringLiteral("unknown command '%1'; see --help").arg(printable(a)));
    }
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QString &name : common)
        parser.addOption(optionNamed(name));
    if (command)
        for (const QString &name : command->options)
            parser.addOption(optionNamed(name));
    if (!parser.parse(args))
        return usage(parser.errorText().remove(QRegularExpression("\\.$")) + (command ? QStringLiteral("; see camhost %1 --help").arg(command->name)
                                                   : QStringLiteral("; see --help")));
    if (parser.isSet("version")) {
        out() << "camhost " << DO3THINK_VERSION << Qt::endl;
        return outputWritten() ? Done : OutputError;
    }
    if (parser.isSet("help")) {
        if (!command) {
            out() << generalHelp();
        } else {
            out() << "Usage: camhost " << command->synopsis << " [options]\n" << command->summary << ".\n\nOptions:\n";
            for (const QString &name : QStringList(command->options) + common) {
                const QCommandLineOption o = optionNamed(name);
                QString names = "--" + o.names().join(", --");
                if (!o.valueName().isEmpty())
                    names += " " + o.valueName().toUpper();
                out() << QStringLiteral("  %1 %2\n").arg(names, -28).arg(o.description());
            }
        }
        return outputWritten() ? Done : OutputError;
    }
    if (!command)
        return usage("no command given; see --help");
    // Only the options the command takes are asked of the parser.
    auto isSet = [&](const QString &name) {
        return (common.contains(name) || command->options.contains(name)) && parser.isSet(name);
    };
    auto value = [&](const QString &name) { return isSet(name) ? parser.value(name) : QString(); };

    Options o;
    o.command = QLatin1String(command->name);
    bool ok = true;
    if (isSet("index")) {
        o.index = value("index").toInt(&ok);
        if (!ok || o.index < 0)
            return usage("--index needs a whole number of at least 0");
    }
    const QStringList positional = parser.positionalArguments().mid(1);
    const int wanted = o.command == "list" || o.index >= 0 ? 0 : o.command == "check" ? qMin(1, int(positional.size())) : 1;
    if (positional.size() < wanted)
        return usage(QStringLiteral("%1 needs a camera name or --index N").arg(o.command));
    if (positional.size() > wanted)
        return usage(QStringLiteral("unexpected argument '%1'").arg(printable(positional.at(wanted))));
    if (wanted == 1)
        o.camera = positional.first();

    if (isSet("frames")) {
        o.frames = value("frames").toInt(&ok);
        if (!ok || o.frames < 1 || o.frames > kMaxFrames)
            return usage(QStringLiteral("--frames needs a whole number from 1 to %1").arg(kMaxFrames));
    }
    if (isSet("seconds")) {
        o.seconds = value("seconds").toDouble(&ok);
        if (!ok || !std::isfinite(o.seconds) || o.seconds <= 0 || o.seconds > kMaxSeconds)
            return usage(QStringLiteral("--seconds needs a positive number of at most %1").arg(kMaxSeconds));
    }
    if (isSet("color") && isSet("mono"))
        return usage("--color and --mono exclude each other");
    o.color = !isSet("mono");
    o.json = isSet("json");
    o.overwrite = isSet("overwrite");
    o.reconnect = !isSet("no-reconnect");
    o.interactive = isSet("interactive");
    o.hasOut = isSet("out");
    o.out = value("out");
    if (isSet("format")) {
        o.format = value("format").toLower();
        if (!QStringList{"png", "pnm", "pgm", "ppm", "tiff", "tif"}.contains(o.format))
            return usage(QStringLiteral("unknown --format '%1': png, pnm, pgm, ppm or tiff").arg(printable(o.format)));
        if ((o.format == "pgm" && o.color) || (o.format == "ppm" && !o.color))
            return usage(QStringLiteral("--format %1 holds %2 images; use pnm, or %3")
                             .arg(o.format, o.color ? "monochrome" : "colour", o.color ? "--mono" : "--color"));
    }

    o.hasSettings = isSet("settings");
    if (o.hasSettings) {
        const QString path = value("settings");
        QJsonObject document;
        QString error;
        if (!settingsfile::read(path, &document, &error))
            return complain(SettingsError, error);
        if (!settingsfile::check(document, &o.settings, &error))
            return complain(SettingsError, QStringLiteral("settings file %1: %2").arg(path, error));
    }
    if (SignalWatcher::received())
        return SignalBase + SignalWatcher::received();

    if (isSet("simulator") || isSet("sdk")) {
        QString error;
        if (!CameraPlugin::loadSdk(isSet("sdk") ? value("sdk") : CameraPlugin::simulatorPath(), &error))
            return complain(PluginError, error);
    }
    CameraPlugin plugin(isSet("camera-plugin") ? value("camera-plugin") : CameraPlugin::defaultPath());
    if (!plugin.isLoaded())
        return complain(PluginError, plugin.error());
    if (o.command == "list")
        return runList(plugin, o);
    if (o.command == "grab")
        return runGrab(plugin, o);
    if (o.command == "stream")
        return runStream(plugin, o);
    if (o.command == "check")
        return runCheck(plugin, o);
    return runDefaults(plugin, o);
}
