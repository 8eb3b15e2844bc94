// Shared set-up of the fuzz targets: a Qt application object, silenced log output, and the
// plug-in loaded as a host loads it.
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include "loadedplugin.h"

#include <QCoreApplication>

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
    return loadedPlugin().root();
}

} // namespace fuzz

#endif
