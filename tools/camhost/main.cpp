// camhost: a command-line host for camera plug-ins. It loads the plug-in with QPluginLoader and
// drives it through CameraInterface alone: list cameras, grab images, stream with a status line
// a second, restore defaults, and come back from a lost camera. This file reads the command
// line, each command with its own options, and hands over to the command (commands.cpp); the
// exit codes are in exitcodes.h.
#include "cameraplugin.h"
#include "pluginloader.h"
#include "commands.h"
#include "exitcodes.h"
#include "hostedge.h"
#include "hostmessages.h"
#include "hostsignals.h"
#include "hostvocabulary.h"
#include "imagefile.h"
#include "settingsfile.h"
#include "terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>

namespace {

int usage(const QString &message)
{
    return sayError(Usage, message);
}

int complain(int code, const QString &message)
{
    return sayError(code, message);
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

// An option as the parser knows it: its names and the name of its value, if it takes one.
struct OptionName {
    QStringList names;
    QString valueName;
};

// An option a command takes, in that command's wording, with its real default.
struct CommandOption {
    const char *name;
    const char *description;
};

struct Command {
    const char *name;
    const char *synopsis;
    const char *summary;
    int (*run)(const CameraPlugin &, const Options &);
    QList<CommandOption> options; // beside the common ones
};

const QList<OptionName> &optionNames()
{
    // --camera-plugin, as in camviewer, whose Qt takes -plugin for itself; --plugin stays.
    static const QList<OptionName> all{
        {{"h", "help"}, {}}, {{"v", "version"}, {}}, {{"camera-plugin", "plugin"}, "path"}, {{"simulator"}, {}},
        {{"sdk"}, "path"}, {{"index"}, "n"}, {{"json"}, {}}, {{"color"}, {}}, {{"mono"}, {}}, {{"settings"}, "file"},
        {{"frames"}, "n"}, {{"out"}, "path"}, {{"overwrite"}, {}}, {{"format"}, "name"}, {{"seconds"}, "s"},
        {{"no-reconnect"}, {}}, {{"interactive"}, {}}, {{"set"}, "key=value"},
        {{"name"}, "pattern"}, {{"details"}, {}},
    };
    return all;
}

const OptionName &optionNamed(const QString &name)
{
    for (const OptionName &o : optionNames())
        if (o.names.contains(name))
            return o;
    return optionNames().first();
}

const QList<CommandOption> kCommon{
    {"camera-plugin", "plug-in file (default: the one installed or built beside camhost)"},
    {"simulator", "use the simulated SDK installed or built beside camhost"},
    {"sdk", "load this libdvp.so before the plug-in"},
    {"help", "this help"},
    {"version", "camhost's version"},
};

static_assert(kMaxFrames == 100000, "grab --frames' help names the bound");

// Options that several commands take in the same words.
const CommandOption kIndex{"index", "pick the camera by its index from 'list'"};
const CommandOption kMono{"mono", "monochrome images, 1 byte a pixel: the one for a monochrome camera"};
// The interface does not tell a sensor's kind, so the default cannot follow it.
const CommandOption kColor{"color", "colour images, 4 bytes a pixel (the default); a monochrome camera then gives "
                                    "grey in three channels (files named -color-): camhost cannot tell a sensor's "
                                    "kind, so give --mono for one"};
const CommandOption kSettings{"settings", "settings file applied after every open (at most 1 MiB; keys in camhost --help)"};
const CommandOption kNoReconnect{"no-reconnect", "exit with code 7 when the camera is lost"};
const CommandOption kSet{"set", "one setting, KEY=VALUE as in a settings file (gain=32, HMirror=true), applied after "
                                "--settings; repeatable"};

const QList<Command> &commands()
{
    static const QList<Command> all{
        {"list", "list", "list the cameras found by discovery", runList,
         {{"json", "one JSON document: the cameras' index, name and plug-in, and the SDK's count"},
          {"details", "open each camera briefly for its image size"}}},
        {"grab", "grab CAMERA", "save new images as files (PNG, PGM/PPM or TIFF)", runGrab,
         {kIndex, kMono,
          kColor,
          kSettings,
          {"frames", "number of new images, 1 to 100000 (default 1)"},
          {"out", "output directory, made if missing (default: the current one)"},
          {"name", "file names, # for the number: 'line3-#.png' (default NAME-color-#); an image extension at "
                   "its end chooses the format, --format's is added without one, and any other is refused"},
          {"overwrite", "number from 1, replacing existing image files (regular files or symlinks only); "
                        "without it, numbering goes on after the highest number there"},
          {"format", "png (the default), pnm (PGM for monochrome, PPM for colour), pgm, ppm or tiff"},
          kSet, kNoReconnect,
          {"json", "one JSON object a line for every image, then a summary"}}},
        {"stream", "stream CAMERA", "stream and print a status line every second", runStream,
         {kIndex, kMono, kColor, kSettings, kSet,
          {"seconds", "how long to stream (default: until interrupted)"},
          {"frames", "stop after this many new images, 1 to 100000"}, kNoReconnect,
          {"json", "one JSON object a line every second, then a summary"}}},
        {"defaults", "defaults CAMERA", "reset the camera and print (or write) its settings", runDefaults,
         {kIndex,
          {"settings", "settings file whose switches and speed apply after the reset"},
          {"set", "one setting, KEY=VALUE, applied after --settings as the file's are; repeatable"},
          {"out", "output file, - for standard output (the default); missing directories are made"},
          {"overwrite", "replace an existing output file (a regular file or a symlink only)"}}},
        {"check", "check [CAMERA]", "run the conformance cases on a camera (the first found by default)", runCheck,
         {kIndex,
          {"json", "one JSON document: every case with its result and reason"},
          {"interactive", "ask for the camera to be unplugged and plugged back, for the loss case"},
          {"seconds", "length of the settled-stream case (default 5)"}}},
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

// "-h, --help" or "--out PATH", as help lists an option.
QString optionLabel(const char *name)
{
    const OptionName &o = optionNamed(QLatin1String(name));
    QStringList names;
    for (const QString &n : o.names)
        names << (n.size() == 1 ? "-" : "--") + n;
    QString label = names.join(", ");
    if (!o.valueName.isEmpty())
        label += " " + o.valueName.toUpper();
    return label;
}

QString optionLines(const QList<CommandOption> &options)
{
    int width = 0;
    for (const CommandOption &o : options)
        width = qMax(width, optionLabel(o.name).size());
    QString text;
    for (const CommandOption &o : options)
        text += QStringLiteral("  %1  %2\n").arg(optionLabel(o.name), -width).arg(QLatin1String(o.description));
    return text;
}

QString commandHelp(const Command &c)
{
    return QStringLiteral("Usage: camhost %1 [options]\n%2.\n\nOptions:\n%3\nCommon options:\n%4")
        .arg(QLatin1String(c.synopsis), QLatin1String(c.summary), optionLines(c.options), optionLines(kCommon));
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
        "Network cameras get new addresses: the discovery every command runs first gives a network\n"
        "camera whose address lies outside the subnet of the interface that reaches it, or repeats\n"
        "another camera's, a free address in that subnet, which the camera keeps. 'list' says\n"
        "how many cameras it moved.\n\n"
        "Common options:\n");
    text += optionLines(kCommon) + "\nSettings file keys (a file written by 'defaults' loads back as it is):\n";
    text += settingsfile::describeKeys() + "\n\nExit codes:\n" + exitCodeTable() + "\n";
    return text;
}

// Reads the command line into `o` for the command it names: Continue, or the exit code when
// camhost is done (help, version, a usage or settings error).
constexpr int Continue = -1;

// One option of a command read into the options, with its check beside it: Continue, or the
// exit code of a mistake. `value` is the option's value, empty for a switch.
struct OptionReader {
    const char *name;
    std::function<int(const QString &value, Options &o)> read;
};

int readIndex(const QString &value, Options &o)
{
    bool ok = false;
    o.index = value.toInt(&ok);
    return ok && o.index >= 0 ? Continue : usage("--index needs a whole number of at least 0");
}

int readFrames(const QString &value, Options &o)
{
    bool ok = false;
    o.hasFrames = true;
    o.frames = value.toInt(&ok);
    return ok && o.frames >= 1 && o.frames <= kMaxFrames
               ? Continue
               : usage(QStringLiteral("--frames needs a whole number from 1 to %1").arg(kMaxFrames));
}

int readSeconds(const QString &value, Options &o)
{
    bool ok = false;
    o.seconds = value.toDouble(&ok);
    return ok && std::isfinite(o.seconds) && o.seconds > 0 && o.seconds <= kMaxSeconds
               ? Continue
               : usage(QStringLiteral("--seconds needs a positive number of at most %1").arg(kMaxSeconds));
}

int readName(const QString &value, Options &o)
{
    o.name = value;
    if (o.name.count('#') != 1 || o.name.contains('/') || o.name == "#"
        || o.name.contains(QRegularExpression("[\\x00-\\x1f\\x7f]")))
        return usage(QStringLiteral("--name needs a file name with one # for the number, as 'line3-#.png', "
                                    "and no / or control characters"));
    // An extension at its end (a dot after the #) chooses the format, as --format would; one
    // that names no format would otherwise end up before the format's own.
    const QString suffix = o.name.section('.', -1).toLower();
    const bool hasExtension = o.name.lastIndexOf('.') > o.name.indexOf('#');
    if (hasExtension && !imagefile::isFormatName(suffix))
        return usage(QStringLiteral("--name ends in .%1, which is no format camhost writes: png, pnm, pgm, ppm, "
                                    "tif or tiff")
                         .arg(o.name.section('.', -1)));
    if (hasExtension) {
        if (!o.format.isEmpty() && o.format != suffix)
            return usage(QStringLiteral("--name ends in .%1 but --format is %2").arg(suffix, o.format));
        o.format = suffix;
    }
    return Continue;
}

int readFormat(const QString &value, Options &o)
{
    o.format = value.toLower();
    return imagefile::isFormatName(o.format)
               ? Continue
               : usage(QStringLiteral("unknown --format '%1': png, pnm, pgm, ppm or tiff").arg(o.format));
}

// The options with values, in the order their mistakes are told.
const QList<OptionReader> &optionReaders()
{
    static const QList<OptionReader> all{
        {"index", readIndex},   {"frames", readFrames}, {"seconds", readSeconds},
        {"format", readFormat}, {"name", readName},
        {"out", [](const QString &v, Options &o) { o.hasOut = true; o.out = v; return Continue; }},
    };
    return all;
}

// The options a command takes into `o`, each checked by its row, then the checks of several
// options together.
int readOptions(const QCommandLineParser &parser, const QStringList &takes, Options &o)
{
    // Only the options the command takes are asked of the parser.
    auto isSet = [&](const QString &name) { return takes.contains(name) && parser.isSet(name); };
    auto value = [&](const QString &name) { return isSet(name) ? parser.value(name) : QString(); };
    o.format.clear();
    for (const OptionReader &r : optionReaders())
        if (isSet(QLatin1String(r.name)))
            if (const int code = r.read(value(QLatin1String(r.name)), o); code != Continue)
                return code;
    if (o.format.isEmpty())
        o.format = QStringLiteral("png");

    const QStringList positional = parser.positionalArguments().mid(1);
    const int wanted = o.command == "list" || o.index >= 0 ? 0 : o.command == "check" ? qMin(1, int(positional.size())) : 1;
    if (positional.size() < wanted)
        return usage(QStringLiteral("%1 needs a camera name or --index N").arg(o.command));
    if (positional.size() > wanted)
        return usage(QStringLiteral("unexpected argument '%1'").arg(positional.at(wanted)));
    if (wanted == 1)
        o.camera = positional.first();

    if (isSet("color") && isSet("mono"))
        return usage("--color and --mono exclude each other");
    o.color = !isSet("mono");
    o.json = isSet("json");
    o.overwrite = isSet("overwrite");
    o.reconnect = !isSet("no-reconnect");
    o.interactive = isSet("interactive");
    o.details = isSet("details");
    if ((o.format == "pgm" && o.color) || (o.format == "ppm" && !o.color))
        return usage(QStringLiteral("--format %1 holds %2 images; use pnm, or %3")
                         .arg(o.format, o.color ? "monochrome" : "colour", o.color ? "--mono" : "--color"));

    // The host's edge: settings, and the plug-in and SDK, checked as every host checks them.
    o.hasSettings = isSet("settings") || isSet("set");
    QString error;
    bool usageError = false;
    if (!settingsfile::load(value("settings"), isSet("set") ? parser.values("set") : QStringList(), &o.settings,
                            &error, &usageError))
        return usageError ? usage(error) : complain(SettingsError, error);
    if (isSet("simulator") && isSet("sdk"))
        return usage("--simulator and --sdk exclude each other");
    o.simulator = isSet("simulator");
    o.plugin = hostedge::commandLineChoice(value("camera-plugin"), o.simulator, value("sdk"));
    return Continue;
}

int readCommandLine(const QStringList &args, const Command **found, Options &o)
{
    // First the command, then a parser with exactly the options that command takes.
    const Command *command = nullptr;
    for (int i = 1; i < args.size() && !command; ++i) {
        const QString &a = args.at(i);
        if (a.startsWith('-')) {
            // The value of an option given as "--name value" is no command.
            const QString name = a.mid(a.startsWith("--") ? 2 : 1);
            if (!name.contains('=') && !optionNamed(name).valueName.isEmpty() && optionNamed(name).names.contains(name))
                ++i;
            continue;
        }
        command = findCommand(a);
        if (!command) {
            QStringList names;
            for (const Command &c : commands())
                names << QLatin1String(c.name);
            const QString near = hostmessages::nearestOption(a, names);
            return usage(near.isEmpty() ? QStringLiteral("unknown command '%1'; see --help").arg(a)
                                        : QStringLiteral("unknown command '%1'; did you mean %2?").arg(a, near));
        }
    }
    QStringList takes;
    for (const CommandOption &c : kCommon)
        takes << QLatin1String(c.name);
    if (command)
        for (const CommandOption &c : command->options)
            takes << QLatin1String(c.name);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QString &name : takes) {
        const OptionName &n = optionNamed(name);
        parser.addOption(QCommandLineOption(n.names, QString(), n.valueName));
    }
    if (!parser.parse(args)) {
        const QString error = hostmessages::parserError(parser.errorText(), takes);
        if (error.endsWith('?')) // a suggestion says enough
            return usage(error);
        return usage(error + (command ? QStringLiteral("; see camhost %1 --help").arg(command->name)
                                      : QStringLiteral("; see --help")));
    }
    if (parser.isSet("version")) {
        out() << "camhost " << DO3THINK_VERSION << Qt::endl;
        return outputWritten() ? Done : OutputError;
    }
    if (parser.isSet("help")) {
        out() << (command ? commandHelp(*command) : generalHelp());
        return outputWritten() ? Done : OutputError;
    }
    if (!command)
        return usage("no command given; see --help");
    *found = command;
    o.command = QLatin1String(command->name);
    return readOptions(parser, takes, o);
}

} // namespace

int main(int argc, char **argv)
{
    standInForClosedStandardStreams();
    // QtGui only encodes image files, which needs no GUI application (one would also take
    // "-plugin" as its own option).
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("camhost");
    hostmessages::markPluginLines();
    QCoreApplication::setApplicationVersion(QStringLiteral(DO3THINK_VERSION));
    // Before anything can block: INT, TERM and HUP end camhost with 128 + the signal's number,
    // after closing the camera.
    hostsignals::install();

    const Command *command = nullptr;
    Options o;
    // With --json anywhere, errors too are JSON, also those in reading the command line.
    setJsonErrors(QCoreApplication::arguments().contains(QStringLiteral("--json")));
    if (const int code = readCommandLine(QCoreApplication::arguments(), &command, o); code != Continue)
        return code;
    if (hostsignals::received())
        return SignalBase + hostsignals::received();
    QString error;
    const CameraPlugin *plugin = pluginloader::load(o.plugin, &error);
    if (!plugin)
        return complain(PluginError, error);
    return command->run(*plugin, o);
}
