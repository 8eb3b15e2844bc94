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
    root_ = qobject_cast<CameraInterface *>(loader_.instance());
    if (!root_)
        error_ = QStringLiteral("%1 is not a camera plug-in (no %2 interface)")
                     .arg(loader_.fileName(), QStringLiteral(CameraInterface_iid));
}

QVector<_cameraInfo> CameraPlugin::findCameras() const
{
    if (!root_)
        return {};
    std::lock_guard<std::mutex> locker(rootLock_);
    return root_->FindCameras();
}

int CameraPlugin::sdkCameraCount() const
{
    if (!root_)
        return 0;
    std::lock_guard<std::mutex> locker(rootLock_);
    return root_->FindCamerasCount(true);
}

std::unique_ptr<CameraInterface> CameraPlugin::createCamera(const _cameraInfo &record) const
{
    if (!root_)
        return nullptr;
    std::lock_guard<std::mutex> locker(rootLock_);
    return std::unique_ptr<CameraInterface>(root_->CreateNewCamera(record));
}
