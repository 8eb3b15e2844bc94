// The grab loop. Runs on the camera's grab thread: it fetches frames with the camera's handle and
// hands each to the camera's frame hand-off, paced by the loop's fixed pauses.
#include "grabthread.h"

#include "do3thinkcamera.h"
#include "tsanannotations.h"


Do3thinkCameraThread::Do3thinkCameraThread(Do3thinkCamera *camera)
    : QThread(camera), camera(camera)
{
}

Do3thinkCameraThread::~Do3thinkCameraThread() = default;

void Do3thinkCameraThread::run()
{
    msleep(300);
    while (isRunning) {
        dvpFrame frame{};
        void *data = nullptr;
        if (dvpGetFrame(camera->handle, &frame, &data, 1000) == DVP_STATUS_OK && data)
            camera->handOff(frame, static_cast<unsigned char *>(data));
        msleep(50);
    }
    tsan::releasing(this); // joined by QThread::wait() in CameraStart and CameraClose
}
