// The grab thread of one camera: fetches frames from the SDK, converts colour frames to 4 bytes
// a pixel and publishes the newest one for the host's GetImage.
#ifndef GRABTHREAD_H
#define GRABTHREAD_H

#include <QMutex>
#include <QThread>

#include <atomic>

class Do3thinkCamera;

class Do3thinkCameraThread : public QThread
{
public:
    explicit Do3thinkCameraThread(Do3thinkCamera *camera);
    ~Do3thinkCameraThread() override;

    // Sets the run flag and makes sure a grab loop runs: a loop that a CameraStop asked to end
    // and that has not yet ended simply goes on, so a stop followed by a start never waits for
    // a grab in progress; a loop that has ended is started anew.
    void startGrabbing();

    // Run flag: set by startGrabbing, cleared by CameraStop and CameraClose.
    std::atomic<bool> isRunning{false};
    Do3thinkCamera *camera;

protected:
    void run() override;

private:
    // The loop's test of the run flag; a clear flag ends the loop, under the same lock that
    // startGrabbing decides under.
    bool keepGrabbing();

    QMutex loopLock_;
    bool looping_ = false; // a run() is in its loop, or about to begin it
};

#endif
