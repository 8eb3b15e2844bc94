// The grab thread of one camera: fetches frames from the SDK, converts colour frames to 4 bytes
// a pixel and publishes the newest one for the host's GetImage.
#ifndef GRABTHREAD_H
#define GRABTHREAD_H

#include "dvpcamera.h"

#include <QMutex>
#include <QThread>

#include <atomic>

class Do3thinkCamera;

// What the grab loop needs of its camera: the handle to grab with, read afresh for every grab,
// and the hand-off of a frame that dvpGetFrame gave on a handle, which the camera takes only
// while that handle is still open.
class GrabTarget
{
public:
    virtual dvpHandle grabHandle() const = 0;
    virtual void takeFrame(dvpHandle from, const dvpFrame &frame, unsigned char *pixels) = 0;

protected:
    ~GrabTarget() = default;
};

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
    Do3thinkCamera *camera; // the QObject parent


protected:
    void run() override;

private:
    // The loop's test of the run flag; a clear flag ends the loop, under the same lock that
    // startGrabbing decides under.
    bool keepGrabbing();

    GrabTarget &target_;
    QMutex loopLock_;
    bool looping_ = false; // a run() is in its loop, or about to begin it
};

#endif
