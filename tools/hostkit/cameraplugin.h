// A camera plug-in loaded as a host loads it: QPluginLoader, then a cast to CameraInterface; and
// the root object's own operations, discovery and the factory. One thread at a time uses the
// root object: discovery may run on a worker thread while another wants a camera object. The
// hosts get theirs from the process's loader (pluginloader.h); the tests and the fuzz targets
// make one directly.
#ifndef CAMERAPLUGIN_H
#define CAMERAPLUGIN_H

#include "camerainterface.h"

#include <QPluginLoader>
#include <QString>
#include <QVector>

#include <memory>
#include <mutex>

// A record's name: its text up to the first NUL, never past the record's name field.
QString recordName(const _cameraInfo &record);

class CameraPlugin
{
public:
    // The plug-in installed beside the calling program (LIBDIR/do3think/plugins/), or built
    // beside it (build/lib/do3think/).
    static QString defaultPath();
    // The simulated libdvp.so installed (LIBDIR/do3think/simulator/) or built (build/lib/)
    // beside the calling program.
    static QString simulatorPath();
    // The first of the candidates (relative to `directory`, or absolute) that is a file, else
    // the first one: for hosts that find the plug-in and the simulator beside themselves.
    static QString firstFile(const QString &directory, const QStringList &candidates);
    // The directory of the library (or program) holding `address`: a host that is a library
    // (a GStreamer element, a Python module) looks beside itself from there.
    static QString directoryHolding(const void *address);

    // Why the file at `path` is not a camera plug-in, read from the file without loading it;
    // empty when it may be one. A host checks before it loads a libdvp.so for the plug-in, which
    // may not leave the process again.
    static QString refusal(const QString &path);
    // Loads the plug-in at `path`; on failure root() is null and error() says why.
    explicit CameraPlugin(const QString &path);
    // The root object; asked of Qt each time, which makes it anew if someone deleted it.
    CameraInterface *root() const;
    bool isLoaded() const { return loaded_; }
    QString error() const { return error_; }
    // Whether the plug-in could not load because no libdvp.so was found: the camera maker's SDK
    // is not installed.
    bool sdkMissing() const { return sdkMissing_; }
    // What a host says then; `choice` is how its user picks the simulator or another SDK.
    static QString sdkMissingMessage(const QString &choice);
    // error(), or sdkMissingMessage() when the SDK is what is missing.
    QString explanation(const QString &choice) const { return sdkMissing_ ? sdkMissingMessage(choice) : error_; }
    QString path() const { return loader_.fileName(); }

    // Discovery (FindCameras): may take long while network cameras are given addresses.
    QVector<_cameraInfo> findCameras() const;
    // The records of this plug-in's last discovery when they list a camera named `name`, else
    // those of a new discovery. A host that opens several cameras by name in one process (a
    // server's elements) thus discovers once: each discovery moves every network camera it has
    // seen before to a new address, probing one for each.
    QVector<_cameraInfo> camerasListing(const QString &name) const;
    // The number of cameras the SDK reports (FindCamerasCount).
    int sdkCameraCount() const;
    // A camera object for a record from findCameras(); null without a plug-in.
    std::unique_ptr<CameraInterface> createCamera(const _cameraInfo &record) const;

    // Discovery, opening and recovery (CameraOpen, CameraRestart) refresh the SDK's camera list
    // and address cameras by their place in it: one of them on another thread would move the
    // list under the other, and a network address meant for one camera could reach another.
    // Every host holds this process-wide lock while it makes those calls; findCameras() and
    // sdkCameraCount() take it themselves.
    static std::unique_lock<std::mutex> lockCameraList();
    // The same without waiting: not owned when another thread holds it.
    static std::unique_lock<std::mutex> tryLockCameraList();

private:
    static QString notCameraPlugin(const QString &file);
    QVector<_cameraInfo> discover() const; // with the camera list lock held
    mutable QPluginLoader loader_;
    bool loaded_ = false;
    bool sdkMissing_ = false;
    QString error_;
    mutable std::mutex rootLock_; // a std::mutex, which ThreadSanitizer sees
    mutable QVector<_cameraInfo> lastFound_; // guarded by the camera list lock
};

#endif
