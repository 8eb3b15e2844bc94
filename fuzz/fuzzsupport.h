// Shared set-up of the fuzz targets: a Qt application object, silenced log output, and the
// plug-in loaded as a host loads it.
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include "camerainterface.h"

#include <QCoreApplication>
#include <QPluginLoader>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void ignoreMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

inline void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = nullptr;
    if (!app) {
        app = new QCoreApplication(argc, argv);
        qInstallMessageHandler(ignoreMessage); // millions of expected log lines otherwise
    }
}

inline CameraInterface *root()
{
    static QPluginLoader *loader = nullptr;
    if (!loader) {
        loader = new QPluginLoader(QStringLiteral(DO3THINK_PLUGIN_PATH));
        if (!loader->load()) {
            std::fprintf(stderr, "cannot load the plug-in: %s\n", qPrintable(loader->errorString()));
            std::abort();
        }
    }
    return qobject_cast<CameraInterface *>(loader->instance());
}

} // namespace fuzz

#endif
