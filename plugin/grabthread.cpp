// The grab loop. Runs on the camera's grab thread: it reads the camera's handle and flags, owns
// convertBuffer while it runs, and exchanges it with imageBuffer only under imageMutex.
#include "grabthread.h"

#include "do3thinkcamera.h"
#include "rgb2rgba.h"
#include "tsanannotations.h"

#include <cstring>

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
        if (dvpGetFrame(camera->handle, &frame, &data, 1000) == DVP_STATUS_OK && data) {
            auto *pixels = static_cast<unsigned char *>(data);
            // The frame goes into convertBuffer, which only this thread uses, outside the lock;
            // publishing swaps it with imageBuffer, so no image bytes move under the lock.
            if (!camera->isColor) {
                std::memcpy(camera->convertBuffer.get(), pixels, size_t(camera->pixelCount));
                camera->publish(true);
            } else if (frame.format == DVP_FORMAT_RGB24 && camera->buffersHoldColor()) {
                RGB2RGBA(camera->convertBuffer.get(), pixels, camera->width, camera->height);
                camera->publish(true);
            } else {
                // A frame that cannot be converted into these buffers: the last converted
                // image is published again.
                camera->publish(false);
            }
        }
        msleep(50);
    }
    tsan::releasing(this); // joined by QThread::wait() in CameraStart and CameraClose
}
