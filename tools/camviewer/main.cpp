// camviewer: a live viewer for camera plug-ins. Loads the plug-in with QPluginLoader and uses
// it only through CameraInterface.
#include "hostedge.h"
#include "hostmessages.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

// The command line is read under a plain application object first: --help and mistakes need no
// display, and Qt's GUI application would take -plugin (and --plugin) for its own. Returns the
// exit code, or -1 to go on with the plug-in and SDK in `choice`.
int readCommandLine(int argc, char **argv, pluginloader::Choice *choice)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QCoreApplication::setApplicationName("camviewer");
    QCoreApplication::setApplicationVersion(QStringLiteral(DO3THINK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription("Live viewer for camera plug-ins.");
    const QCommandLineOption helpOpt({"h", "help"}, "Displays this help.");
    const QCommandLineOption versionOpt({"v", "version"}, "Displays version information.");
    const QCommandLineOption pluginOpt("camera-plugin", "Plug-in file (default: the one installed or built beside camviewer).", "path");
    const QCommandLineOption simulatorOpt("simulator", "Use the simulated SDK installed or built beside camviewer.");
    const QCommandLineOption sdkOpt("sdk", "Load this libdvp.so before the plug-in.", "path");
    parser.addOptions({helpOpt, versionOpt, pluginOpt, simulatorOpt, sdkOpt});
    for (const QString &a : arguments.mid(1)) {
        if (a == "-plugin" || a == "--plugin" || a.startsWith("--plugin=")) {
            std::fprintf(stderr, "camviewer: the plug-in option is --camera-plugin (Qt takes -plugin for itself)\n");
            return 1;
        }
    }
    if (!parser.parse(arguments)) {
        const QString error =
            hostmessages::parserError(parser.errorText(), {"help", "version", "camera-plugin", "simulator", "sdk"});
        std::fprintf(stderr, "camviewer: %s%s\n", qPrintable(error), error.endsWith('?') ? "" : "; see --help");
        return 1;
    }
    if (parser.isSet(helpOpt)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("camviewer %s\n", DO3THINK_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "camviewer: unexpected argument '%s'\n", qPrintable(parser.positionalArguments().first()));
        return 1;
    }
    if (parser.isSet(simulatorOpt) && parser.isSet(sdkOpt)) {
        std::fprintf(stderr, "camviewer: --simulator and --sdk exclude each other\n");
        return 1;
    }
    // The SDK is loaded with the plug-in, which then uses it; both stay for the process.
    *choice = hostedge::commandLineChoice(parser.value(pluginOpt), parser.isSet(simulatorOpt), parser.value(sdkOpt));
    QString error;
    bool sdkMissing = false;
    if (!pluginloader::load(*choice, &error, &sdkMissing) && !sdkMissing && error.startsWith("cannot load the SDK")) {
        std::fprintf(stderr, "camviewer: %s\n", qPrintable(error));
        return 2;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    pluginloader::Choice choice;
    if (const int code = readCommandLine(argc, argv, &choice); code >= 0)
        return code;
    QApplication app(argc, argv);
    QApplication::setApplicationName("camviewer");
    hostmessages::markPluginLines();
    MainWindow window(choice);
    window.show();
    window.discover();
    return app.exec();
}
