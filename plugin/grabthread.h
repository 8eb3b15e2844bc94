// The grab thread of one camera: fetches frames from the SDK, converts colour frames to 4 bytes
// a pixel and publishes the newest one for the host's GetImage.
#ifndef GRABTHREAD_H
#define GRABTHREAD_H

#include <QThread>

#include <atomic>

class Do3thinkCamera;

class Do3thinkCameraThread : public QThread
{
public:
    explicit Do3thinkCameraThread(Do3thinkCamera *camera);
    ~Do3thinkCameraThread() override;

    // Run flag: set by CameraStart before start(), cleared by CameraStop and CameraClose.
    std::atomic<bool> isRunning{false};
    Do3thinkCamera *camera;

protected:
    void run() override;
};

#endif
