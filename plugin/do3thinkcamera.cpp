// Do3thinkCamera's construction and destruction, the factory, and the operations that only
// report fixed or stored values or do nothing. Qt's plug-in entry points come from the
// Q_PLUGIN_METADATA declaration in the header.
#include "do3thinkcamera.h"

#include "debugdumps.h"
#include "grabthread.h"
#include "recordtext.h"

#include <QDebug>

#include <cstring>
#include <memory>
#include <new>

Do3thinkCamera::Do3thinkCamera() = default;

Do3thinkCamera::~Do3thinkCamera()
{
    // This class's own operations, not an override's: the object is being destroyed.
    Do3thinkCamera::CameraStop();
    Do3thinkCamera::CameraClose();
    // The grab thread has ended, so nothing uses the buffers or the mutex any more.
    convertBuffer.reset();
    imageBuffer.reset();
    imageMutex.reset();
    cameraName.clear();
}

CameraInterface *Do3thinkCamera::CreateNewCamera(_cameraInfo record)
{
    removeDebugDumps();
    // No exception crosses the interface: without memory for the object the host gets none.
    try {
        std::unique_ptr<Do3thinkCamera> camera(new Do3thinkCamera);
        camera->cameraName = recordText(record.name, sizeof record.name);
        camera->info = record;
        camera->imageMutex = std::make_unique<QMutex>();
        return camera.release();
    } catch (const std::bad_alloc &) {
        qInfo() << "no memory for a camera object";
        return nullptr;
    }
}

void Do3thinkCamera::SetWB(bool) {}

void Do3thinkCamera::SetAutoExposeTime(bool) {}

void Do3thinkCamera::SetParams(QVariant, INTERFACE_SET_PARAMS) {}

void Do3thinkCamera::GetParams(QVariant, QVariant &, INTERFACE_GET_PARAMS) {}

void Do3thinkCamera::SoftWareTrig() {}

QString Do3thinkCamera::GetIID()
{
    return QString::fromLatin1(Do3thinkCamera_iid);
}

QString Do3thinkCamera::GetSN()
{
    return cameraName;
}

CAMERA_TYPE Do3thinkCamera::GetCameraType()
{
    return CAMERA_TYPE_DO3THINK;
}

_cameraInfo Do3thinkCamera::getCameraInfo()
{
    return info;
}
