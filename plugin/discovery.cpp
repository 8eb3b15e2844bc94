// Camera discovery on the root object: the number of attached cameras, and up to 8 information
// records after the network cameras have been given usable addresses.
#include "do3thinkcamera.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

int Do3thinkCamera::FindCamerasCount(bool)
{
    // A failed refresh may have written a count all the same; it lists no camera.
    uint32_t count = 0;
    if (dvpRefresh(&count) != DVP_STATUS_OK)
        count = 0;
    return int(count);
}

QVector<_cameraInfo> Do3thinkCamera::FindCameras()
{
    QVector<_cameraInfo> cameras;
    const unsigned int count = std::min(AutoIPConfig(), 8u);
    for (unsigned int i = 0; i < count; ++i) {
        dvpCameraInfo camera{};
        if (dvpEnum(i, &camera) != DVP_STATUS_OK) {
            qInfo() << "Enumerate fail!";
            continue;
        }
        _cameraInfo record;
        record.iid = QString::fromLatin1(Do3thinkCamera_iid);
        record.index = cameras.size();
        std::memcpy(record.name, camera.name, sizeof camera.name);
        cameras.append(record);
    }
    return cameras;
}
