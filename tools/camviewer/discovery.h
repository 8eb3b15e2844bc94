// Discovery for the viewer, on a thread of its own: FindCameras blocks while network cameras are
// probed for addresses, and the window must stay alive meanwhile. The result comes back to the
// window's thread through finished(); the plug-in serialises the root object's use, so no
// camera object is made while discovery runs.
#ifndef DISCOVERY_H
#define DISCOVERY_H

#include "cameraplugin.h"

#include <QObject>
#include <QVector>

#include <mutex>
#include <thread>

class Discovery : public QObject
{
    Q_OBJECT

public:
    explicit Discovery(const CameraPlugin &plugin, QObject *parent = nullptr);
    // Waits for a discovery still running: it uses the plug-in.
    ~Discovery() override;

    // Starts a discovery; false if one is still running.
    bool start();
    // From start() until finished() has been delivered.
    bool running() const { return running_; }
    // The cameras of the last discovery.
    QVector<_cameraInfo> cameras() const { return cameras_; }

signals:
    void finished();

private:
    // Runs on this object's thread once the worker is done.
    Q_INVOKABLE void workerDone();

    const CameraPlugin &plugin_;
    std::thread worker_;
    std::mutex lock_; // the result passes under a lock that ThreadSanitizer sees
    QVector<_cameraInfo> result_;
    QVector<_cameraInfo> cameras_;
    bool running_ = false;
};

#endif
