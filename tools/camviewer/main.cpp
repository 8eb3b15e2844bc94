// camviewer: a live viewer for camera plug-ins. Loads the plug-in with QPluginLoader and uses
// it only through CameraInterface.
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("camviewer");
    QCommandLineParser parser;
    parser.setApplicationDescription("Live viewer for camera plug-ins.");
    parser.addHelpOption();
    const QCommandLineOption pluginOpt("camera-plugin", "Plug-in file (default: the one beside camviewer).", "path");
    parser.addOption(pluginOpt);
    parser.process(app);
    MainWindow window(parser.isSet(pluginOpt) ? parser.value(pluginOpt) : CameraPlugin::defaultPath());
    window.show();
    window.discover();
    return app.exec();
}
