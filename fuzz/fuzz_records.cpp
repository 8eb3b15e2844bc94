// Text fields of the SDK's records: camera names, identities, camera and host-side addresses and
// netmasks of any bytes, with and without terminators, through the address configuration,
// discovery and the factory. Run with a stub arping first on PATH (scripts/fuzz does so) and,
// where possible, in a network namespace of its own.
#include "camsim.h"
#include "fuzzsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Takes the next text of up to 40 bytes from the input: a length byte, then the bytes.
QString take(const uint8_t *&data, size_t &size)
{
    if (size == 0)
        return QString();
    size_t length = std::min<size_t>(data[0] % 41, size - 1);
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), int(length));
    data += length + 1;
    size -= length + 1;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    QJsonArray cameras;
    for (int i = 0; i < 3 && size > 0; ++i) {
        const bool onHost = data[0] & 1;
        ++data;
        --size;
        QString name = take(data, size);
        if (name.isEmpty())
            name = QStringLiteral("CAM%1").arg(i);
        for (const QJsonValue &c : cameras)
            if (c.toObject().value("name").toString() == name)
                name += QString::number(i);
        QJsonObject network{{"address", take(data, size)}, {"netmask", take(data, size)}};
        const QString host = take(data, size);
        network["hostAddress"] = onHost ? QStringLiteral("192.168.1.10") : host;
        cameras << QJsonObject{{"name", name}, {"uniqueId", take(data, size)}, {"width", 4}, {"height", 4},
                               {"network", network}};
    }
    const QByteArray json = QJsonDocument(QJsonObject{{"cameras", cameras}}).toJson(QJsonDocument::Compact);
    if (!camsim::loadScenario(json.toStdString()))
        return 0;
    CameraInterface *root = fuzz::root();
    const QVector<_cameraInfo> found = root->FindCameras();
    for (const _cameraInfo &record : found) {
        // At most the SDK's 64 name bytes, always terminated, and the camera is named by them.
        const size_t length = strnlen(record.name, sizeof record.name);
        if (length > 64)
            std::abort();
        CameraInterface *camera = root->CreateNewCamera(record);
        if (camera->GetSN() != QString::fromUtf8(record.name, int(length)))
            std::abort();
        delete camera;
    }
    camsim::clearJournal();
    return 0;
}
