// The grab loop. Runs on the camera's grab thread: it reads the camera's handle and flags, owns
// convertBuffer while it runs, and touches imageBuffer only under imageMutex.
#include "grabthread.h"

#include "do3thinkcamera.h"
#include "rgb2rgba.h"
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
        if (dvpGetFrame(camera->handle, &frame, &data, 1000) == DVP_STATUS_OK && data) {
            auto *pixels = static_cast<unsigned char *>(data);
            // Conversion only into buffers sized for colour at CameraOpen, whatever the colour
            // mode became since.
            if (frame.format == DVP_FORMAT_RGB24 && camera->isColor && camera->buffersHoldColor())
                RGB2RGBA(camera->convertBuffer.get(), pixels, camera->width, camera->height);
            if (camera->isColor)
                camera->publish(camera->convertBuffer.get(), camera->imageSize);
            else
                camera->publish(pixels, camera->pixelCount);
        }
        msleep(50);
    }
    tsan::releasing(this); // joined by QThread::wait() in CameraStart and CameraClose
}
