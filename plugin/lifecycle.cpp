// Opening, starting, stopping and closing one camera, and its loss and recovery.
// Closed -> Open (CameraOpen) -> Streaming (CameraStart) -> Stopped (CameraStop) -> Closed
// (CameraClose); docs/lifecycle.md draws the states and the connection flag beside them.
#include "do3thinkcamera.h"

#include "grabthread.h"
#include "recordtext.h"
#include "tsanannotations.h"

#include <QDebug>

#include <cstring>
#include <new>

namespace {

// Largest image the buffers are sized for: its bytes in the colour mode in force at the open
// must fit the 32-bit byte count.
constexpr int kMaxSide = 65536;
constexpr long long kMaxImageBytes = 0x7fffffffLL;

bool plausibleRegion(int width, int height, int bytesPerPixel)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide
           && (long long)bytesPerPixel * width * height <= kMaxImageBytes;
}

} // namespace

bool Do3thinkCamera::CameraOpen()
{
    // Opening over an open camera would leave its grab thread writing into replaced buffers:
    // close it first.
    if (handle != 0 || grabThread) {
        CameraStop();
        CameraClose();
    }

    const QByteArray name = cameraName.toUtf8();
    dvpHandle opened = 0;
    const dvpStatus status = dvpOpenByName(name.constData(), DVP_OPEN_NORMAL, &opened);
    if (status != DVP_STATUS_OK) {
        // A failed open may still have written a handle, perhaps another camera's: it is not
        // kept, or the next close would close that camera.
        qInfo() << "open Do3think fail, error is :" << status;
        return false;
    }
    handle = opened;

    applyFixedSetup();
    dvpRegion region{};
    const dvpStatus roiStatus = dvpGetRoi(handle, &region);
    dvpSetLinkTimeout(handle, 500);
    dvpRegisterEventCallback(handle, &Do3thinkCamera::dvpEventCallback, DVP_EVENT_DISCONNECTED,
                             this);

    // Without a usable image size there are no buffers to grab into: give the camera back.
    if (!sizeBuffers(roiStatus, region, "open Do3think fail")) {
        dvpClose(handle);
        handle = 0;
        return false;
    }
    // No exception crosses the interface: without memory for the thread object the open fails
    // as it does without memory for the images.
    try {
        grabThread = new Do3thinkCameraThread(grabPort, this);
    } catch (const std::bad_alloc &) {
        qInfo() << "open Do3think fail, no memory for the grab thread";
        dvpClose(handle);
        handle = 0;
        imageBuffer.reset();
        convertBuffer.reset();
        pixelCount = 0;
        imageSize = 0;
        return false;
    }
    isConnected = true;
    return true;
}

// Sizes the image buffers for the camera's region, with no grab thread running; `failure`
// starts the line that says why it cannot. The sizes are then those of no image.
bool Do3thinkCamera::sizeBuffers(dvpStatus roiStatus, const dvpRegion &region, const char *failure)
{
    const bool color = isColor;
    if (roiStatus != DVP_STATUS_OK || !plausibleRegion(region.width, region.height, color ? 4 : 1)) {
        if (roiStatus != DVP_STATUS_OK)
            qInfo() << (QByteArray(failure) + ", error is :").constData() << roiStatus;
        else
            qInfo() << (QByteArray(failure) + ", image size is :").constData() << region.width
                    << region.height;
        return false;
    }
    width = region.width;
    height = region.height;
    pixelCount = width * height;
    imageSize = color ? pixelCount * 4 : pixelCount;
    buffersColor = color;

    // Two buffers of a large image may not fit in memory: the host gets a failure, not an
    // aborted process.
    if (!initImage()) {
        qInfo() << (QByteArray(failure) + ", no memory for two images of bytes :").constData()
                << imageSize;
        pixelCount = 0;
        imageSize = 0;
        return false;
    }
    return true;
}

// The camera set-up that every open makes and every reset to defaults repeats, in this order.
void Do3thinkCamera::applyFixedSetup()
{
    dvpSetGammaState(handle, true);
    dvpSetContrastState(handle, true);
    dvpSetSharpnessState(handle, true);
    dvpSetTargetFormat(handle, isColor ? DVP_FORMAT_RGB24 : DVP_FORMAT_MONO8);
    dvpSetConfigString(handle, "HdrEnable", "false");
    dvpSetAeOperation(handle, 0);
}

bool Do3thinkCamera::IsValidHandle(unsigned int handle)
{
    // A failed query may have written the flag all the same.
    bool valid = false;
    return dvpIsValid(handle, &valid) == DVP_STATUS_OK && valid;
}

bool Do3thinkCamera::CameraStart()
{
    if (!IsValidHandle(handle))
        return false;
    int32_t state = DVP_STREAM_STOPPED;
    if (dvpGetStreamState(handle, &state) != DVP_STATUS_OK)
        return false;
    if (state == DVP_STREAM_STOPPED)
        dvpStart(handle);
    // A process out of threads gets a failed start, and a later start tries again.
    if (grabThread && !grabThread->startGrabbing()) {
        qInfo() << "start Do3think fail, no thread for the grab loop";
        return false;
    }
    return true;
}

void Do3thinkCamera::CameraStop()
{
    if (!IsValidHandle(handle))
        return;
    int32_t state = DVP_STREAM_STOPPED;
    if (dvpGetStreamState(handle, &state) != DVP_STATUS_OK)
        return;
    if (state == DVP_STREAM_RUNNING)
        dvpStop(handle);
    if (grabThread)
        grabThread->isRunning = false;
}

void Do3thinkCamera::CameraClose()
{
    {
        // The grab thread may be converting or copying a frame of this handle; dvpClose frees
        // that frame's memory, so it waits for that one hand-off (never for a grab).
        AnnotatedLocker locker(&frameLock);
        dvpClose(handle);
        handle = 0;
    }
    if (grabThread) {
        // The run flag may still be set when CameraStop found the handle invalid; a thread that
        // was never started returns from wait() at once.
        grabThread->isRunning = false;
        grabThread->wait();
        tsan::acquired(grabThread);
        delete grabThread;
        grabThread = nullptr;
    }
}

void Do3thinkCamera::CameraLost()
{
    CameraStop();
    CameraClose();
}

bool Do3thinkCamera::CameraRestart()
{
    isConnected = false;
    uint32_t count = 0;
    if (dvpRefresh(&count) != DVP_STATUS_OK) {
        qInfo() << "find camera fail";
        return false;
    }
    if (count > 16)
        count = 16;
    bool found = false;
    for (uint32_t index = 0; index < count && !found; ++index) {
        dvpCameraInfo record{};
        if (dvpEnum(index, &record) != DVP_STATUS_OK) {
            qInfo() << "Enumerate fail!";
            continue;
        }
        found = recordText(record.name, sizeof record.name) == cameraName;
    }
    if (!found)
        return false;
    isConnected = CameraOpen();
    const bool started = CameraStart();
    isConnected = started && isConnected;
    return isConnected;
}

bool Do3thinkCamera::IsCameraConnect()
{
    return isConnected;
}

// Runs on the SDK's event thread: touch only the atomic flag, emit and log; closing is the
// host's job (CameraLost).
int Do3thinkCamera::dvpEventCallback(unsigned int, dvpEvent event, void *context, int,
                                     dvpVariant *)
{
    if (event != DVP_EVENT_DISCONNECTED)
        return 0;
    auto *camera = static_cast<Do3thinkCamera *>(context);
    camera->isConnected = false;
    // The line is made first: a host may delete the camera in a slot connected directly to
    // the signal, after which the object must not be touched.
    const QString line = QString("camera %1 disconnect").arg(camera->GetSN());
    emit camera->sigCameraLost();
    qInfo() << line;
    return 0;
}
