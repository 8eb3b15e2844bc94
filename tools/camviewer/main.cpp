// camviewer: a live viewer for camera plug-ins. Loads the plug-in with QPluginLoader and uses
// it only through CameraInterface.
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char **argv)
{
    // The command line is read before the application object exists: --help and mistakes need
    // no display, and Qt's GUI application would take -plugin (and --plugin) for its own.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCoreApplication::setApplicationName("camviewer");
    QCoreApplication::setApplicationVersion(QStringLiteral(DO3THINK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription("Live viewer for camera plug-ins.");
    const QCommandLineOption helpOpt({"h", "help"}, "Displays this help.");
    const QCommandLineOption versionOpt({"v", "version"}, "Displays version information.");
    const QCommandLineOption pluginOpt("camera-plugin", "Plug-in file (default: the one beside camviewer).", "path");
    parser.addOptions({helpOpt, versionOpt, pluginOpt});
    for (const QString &a : arguments.mid(1)) {
        if (a == "-plugin" || a == "--plugin" || a.startsWith("--plugin=")) {
            std::fprintf(stderr, "camviewer: the plug-in option is --camera-plugin (Qt takes -plugin for itself)\n");
            return 1;
        }
    }
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "camviewer: %s; see --help\n", qPrintable(parser.errorText()));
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

    QApplication app(argc, argv);
    MainWindow window(parser.isSet(pluginOpt) ? parser.value(pluginOpt) : CameraPlugin::defaultPath());
    window.show();
    window.discover();
    return app.exec();
}
