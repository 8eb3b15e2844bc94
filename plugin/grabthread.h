// The grab thread of one camera: fetches frames from the SDK with the handle its target gives,
// read afresh for every grab, and hands each frame to the target (the camera's hand-off, which
// converts and publishes it), paced by the loop's fixed pauses: 300 ms when a run begins, 50 ms
// after every grab.
#ifndef GRABTHREAD_H
#define GRABTHREAD_H

#include "dvpcamera.h"

#include <QMutex>
#include <QThread>

#include <atomic>

// What the grab loop needs of its camera: the handle to grab with, and the hand-off of a frame
// that dvpGetFrame gave on a handle, which the camera takes only while that handle is still open.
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
    // `parent` (the camera) owns the thread object; `target` outlives it.
    Do3thinkCameraThread(GrabTarget &target, QObject *parent);
    ~Do3thinkCameraThread() override;

    // Sets the run flag and makes sure a grab loop runs. A loop that a CameraStop asked to end
    // and that has not yet tested the flag simply goes on: no new 300 ms pause, and no wait for
    // a grab in progress. A loop that has ended is started anew, with the 300 ms pause. False,
    // with the flag clear, when no thread could be made for it (a process limit); a later call
    // tries again.
    bool startGrabbing();

    // Run flag: set by startGrabbing, cleared by CameraStop and CameraClose.
    std::atomic<bool> isRunning{false};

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
