// Loading a camera plug-in as a host does: QPluginLoader, then a cast to CameraInterface. Shared
// by the host tools.
#ifndef CAMERAPLUGIN_H
#define CAMERAPLUGIN_H

#include "camerainterface.h"

#include <QPluginLoader>
#include <QString>

#include <memory>

class CameraPlugin
{
public:
    // The plug-in built or installed beside the calling program (../lib/do3think/).
    static QString defaultPath();

    // Loads the plug-in at `path`; on failure root() is null and error() says why.
    explicit CameraPlugin(const QString &path);
    CameraInterface *root() const { return root_; }
    QString error() const { return error_; }
    QString path() const { return loader_.fileName(); }

private:
    QPluginLoader loader_;
    CameraInterface *root_ = nullptr;
    QString error_;
};

struct CameraDeleter {
    void operator()(CameraInterface *camera) const { delete camera; }
};
using CameraHandle = std::unique_ptr<CameraInterface, CameraDeleter>;

#endif
