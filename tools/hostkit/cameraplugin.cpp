// Loading a camera plug-in as a host does.
#include "cameraplugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString CameraPlugin::defaultPath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../lib/do3think/libdo3think.so");
}

CameraPlugin::CameraPlugin(const QString &path)
    : loader_(QFileInfo(path).absoluteFilePath())
{
    if (!QFileInfo(path).isFile()) {
        error_ = QStringLiteral("cannot load the plug-in %1: no such file").arg(path);
        return;
    }
    if (!loader_.load()) {
        error_ = QStringLiteral("cannot load the plug-in %1: %2").arg(loader_.fileName(), loader_.errorString());
        return;
    }
    loaded_ = qobject_cast<CameraInterface *>(loader_.instance()) != nullptr;
    if (!loaded_)
        error_ = QStringLiteral("%1 is not a camera plug-in (no %2 interface)")
                     .arg(loader_.fileName(), QStringLiteral(CameraInterface_iid));
}

CameraInterface *CameraPlugin::root() const
{
    return loaded_ ? qobject_cast<CameraInterface *>(loader_.instance()) : nullptr;
}

QVector<_cameraInfo> CameraPlugin::findCameras() const
{
    std::lock_guard<std::mutex> locker(rootLock_);
    CameraInterface *r = root();
    return r ? r->FindCameras() : QVector<_cameraInfo>();
}

int CameraPlugin::sdkCameraCount() const
{
    std::lock_guard<std::mutex> locker(rootLock_);
    CameraInterface *r = root();
    return r ? r->FindCamerasCount(true) : 0;
}

std::unique_ptr<CameraInterface> CameraPlugin::createCamera(const _cameraInfo &record) const
{
    std::lock_guard<std::mutex> locker(rootLock_);
    CameraInterface *r = root();
    return std::unique_ptr<CameraInterface>(r ? r->CreateNewCamera(record) : nullptr);
}
