// Loading a camera plug-in as a host does.
#include "cameraplugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <dlfcn.h>
#include <cstring>
#include <mutex>

namespace {

// Finds a camera plug-in's file, loads it through QPluginLoader and serves discovery and camera
// creation from its root object. Two locks order this: the process-wide camera list lock, shared
// by all CameraPlugin objects, and each object's rootLock_ around its root object. Where both are
// needed, the list lock is taken first. The last discovery's records are kept so that a lookup by
// name can reuse them.
std::mutex &cameraListMutex()
{
    // Never destroyed: hosts may close cameras from static destructors.
    static std::mutex *lock = new std::mutex;
    return *lock;
}

// The first of the candidates, relative to the program's directory, that exists.
QString besideProgram(const QStringList &candidates)
{
    return CameraPlugin::firstFile(QCoreApplication::applicationDirPath(), candidates);
}

} // namespace

QString recordName(const _cameraInfo &record)
{
    return QString::fromUtf8(record.name, int(strnlen(record.name, sizeof record.name)));
}

// An absolute candidate passes through absoluteFilePath unchanged, and a directory of the right
// name does not count. The list must not be empty, since its first entry is the fallback.
QString CameraPlugin::firstFile(const QString &directory, const QStringList &candidates)
{
    const QDir dir(directory);
    for (const QString &c : candidates)
        if (QFileInfo(dir.absoluteFilePath(c)).isFile())
            return QDir::cleanPath(dir.absoluteFilePath(c));
    return QDir::cleanPath(dir.absoluteFilePath(candidates.first()));
}

QString CameraPlugin::directoryHolding(const void *address)
{
    Dl_info info{};
    // dladdr returns 0 on failure, not on success; the result is then an empty string.
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

QString CameraPlugin::defaultPath()
{
    return besideProgram({QStringLiteral(DO3THINK_PLUGIN_FROM_BIN "/libdo3think.so"),
                          QStringLiteral("../lib/do3think/libdo3think.so")});
}

QString CameraPlugin::simulatorPath()
{
    return besideProgram({QStringLiteral(DO3THINK_SIMULATOR_FROM_BIN "/libdvp.so"), QStringLiteral("../lib/libdvp.so")});
}

QString CameraPlugin::refusal(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("cannot load the plug-in %1: no such file").arg(path);
    // Qt reads the metadata from the file without loading it.
    const QPluginLoader file(QFileInfo(path).absoluteFilePath());
    const QJsonObject metaData = file.metaData();
    if (metaData.isEmpty())
        return QStringLiteral("cannot load the plug-in %1: %2").arg(file.fileName(), file.errorString());
    // A camera plug-in's own identifier is the interface's with its name after a dot.
    const QString iid = metaData.value(QLatin1String("IID")).toString();
    const QLatin1String interface(CameraInterface_iid);
    if (iid != interface && !iid.startsWith(interface + QLatin1Char('.')))
        return notCameraPlugin(file.fileName());
    return QString();
}

QString CameraPlugin::notCameraPlugin(const QString &file)
{
    return QStringLiteral("%1 is not a camera plug-in (no %2 interface)").arg(file, QStringLiteral(CameraInterface_iid));
}

CameraPlugin::CameraPlugin(const QString &path)
    : loader_(QFileInfo(path).absoluteFilePath())
{
    error_ = refusal(path);
    if (!error_.isEmpty())
        return;
    // Qt keeps every plug-in to the end of the process; one that turns out not to be a camera
    // plug-in is let go, with the libdvp.so it brought in. One that loads is kept all the same:
    // nothing unloads it.
    loader_.setLoadHints(loader_.loadHints() & ~QLibrary::PreventUnloadHint);
    if (!loader_.load()) {
        error_ = QStringLiteral("cannot load the plug-in %1: %2").arg(loader_.fileName(), loader_.errorString());
        sdkMissing_ = loader_.errorString().contains(QLatin1String("libdvp.so: cannot open shared object file"));
        return;
    }
    loaded_ = qobject_cast<CameraInterface *>(loader_.instance()) != nullptr;
    if (!loaded_) {
        error_ = notCameraPlugin(loader_.fileName());
        loader_.unload();
    }
}

QString CameraPlugin::sdkMissingMessage(const QString &choice)
{
    return QStringLiteral("the camera maker's libdvp.so was not found: install its SDK, or use %1").arg(choice);
}

CameraInterface *CameraPlugin::root() const
{
    return loaded_ ? qobject_cast<CameraInterface *>(loader_.instance()) : nullptr;
}

std::unique_lock<std::mutex> CameraPlugin::lockCameraList()
{
    return std::unique_lock<std::mutex>(cameraListMutex());
}

std::unique_lock<std::mutex> CameraPlugin::tryLockCameraList()
{
    return std::unique_lock<std::mutex>(cameraListMutex(), std::try_to_lock);
}

QVector<_cameraInfo> CameraPlugin::findCameras() const
{
    const auto list = lockCameraList();
    return discover();
}

QVector<_cameraInfo> CameraPlugin::camerasListing(const QString &name) const
{
    // One lock for the look and the discovery, so that hosts waiting for another's discovery
    // take its records.
    const auto list = lockCameraList();
    for (const _cameraInfo &record : lastFound_) {
        // An empty name never matches, so it leads to a new discovery, as does a name missing from
        // the last records.
        if (!name.isEmpty() && recordName(record) == name)
            return lastFound_;
    }
    return discover();
}

QVector<_cameraInfo> CameraPlugin::discover() const
{
    // Taken after the camera list lock, which the caller holds. Without a root object the kept
    // records become empty too.
    std::lock_guard<std::mutex> locker(rootLock_);
    CameraInterface *r = root();
    lastFound_ = r ? r->FindCameras() : QVector<_cameraInfo>();
    return lastFound_;
}

int CameraPlugin::sdkCameraCount() const
{
    const auto list = lockCameraList();
    std::lock_guard<std::mutex> locker(rootLock_);
    CameraInterface *r = root();
    return r ? r->FindCamerasCount(true) : 0;
}

std::unique_ptr<CameraInterface> CameraPlugin::createCamera(const _cameraInfo &record) const
{
    // A discovery holds this lock for its whole FindCameras call, so a camera object asked for
    // meanwhile waits until it ends.
    std::lock_guard<std::mutex> locker(rootLock_);
    CameraInterface *r = root();
    return std::unique_ptr<CameraInterface>(r ? r->CreateNewCamera(record) : nullptr);
}
