// The grab loop. Runs on the camera's grab thread: it fetches frames with the camera's handle and
// hands each to the camera's frame hand-off, paced by the loop's fixed pauses.
#include "grabthread.h"

#include "do3thinkcamera.h"
#include "storepolicy.h"
#include "tsanannotations.h"


Do3thinkCameraThread::Do3thinkCameraThread(Do3thinkCamera *camera)
    : QThread(camera), camera(camera), target_(*camera)
{
}

Do3thinkCameraThread::~Do3thinkCameraThread() = default;

void Do3thinkCameraThread::startGrabbing()
{
    {
        AnnotatedLocker locker(&loopLock_);
        isRunning = true;
        if (looping_)
            return;
    }
    // No loop runs: the last run, if any, is past its loop and only returning from run().
    wait();
    tsan::acquired(this);
    {
        AnnotatedLocker locker(&loopLock_);
        looping_ = true;
    }
    start();
}

bool Do3thinkCameraThread::keepGrabbing()
{
    AnnotatedLocker locker(&loopLock_);
    if (!isRunning)
        looping_ = false;
    return looping_;
}

void Do3thinkCameraThread::run()
{
    msleep(300);
    const storepolicy::StreamingCamera streaming;
    while (keepGrabbing()) {
        // The handle is read afresh for every grab; the hand-off takes the frame only if that
        // handle is still open, since a closed handle's frame memory is gone.
        const dvpHandle handle = target_.grabHandle();
        dvpFrame frame{};
        void *data = nullptr;
        if (dvpGetFrame(handle, &frame, &data, 1000) == DVP_STATUS_OK && data)
            target_.takeFrame(handle, frame, static_cast<unsigned char *>(data));
        msleep(50);
    }
    tsan::releasing(this); // joined by QThread::wait() in startGrabbing and CameraClose
}
