// Text fields of the SDK's records: camera names, identities, camera and host-side addresses and
// netmasks of any bytes, with and without terminators, through the address configuration,
// discovery and the factory. The probe answers in process from the input's last bytes (the
// plug-in module is linked with fuzz/inprocessprobe.cpp); scripts/fuzz still puts a stub arping
// first on PATH and, where possible, runs the target in a network namespace of its own.
#include "camsim.h"
#include "fuzzsupport.h"
#include "inprocessprobe.h"

#include <QLibrary>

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

// The plug-in's list of addresses seen in this process: emptied for each input, so that an
// input gives the same run whatever came before it.
QStringList *addressesSeen()
{
    static QStringList *list = [] {
        fuzz::root();
        QLibrary plugin(QStringLiteral(DO3THINK_PLUGIN_PATH));
        auto *found = reinterpret_cast<QStringList *>(plugin.resolve("IPList"));
        if (!found)
            std::abort();
        return found;
    }();
    return list;
}

std::string addressOf(const QString &name)
{
    camsim::CameraState state;
    camsim::cameraState(name.toStdString(), &state);
    return state.address;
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
    addressesSeen()->clear();
    std::vector<std::string> before;
    for (const QJsonValue &c : cameras)
        before.push_back(addressOf(c.toObject().value("name").toString()));
    inprocessprobe::answerFrom(data, size);
    const QVector<_cameraInfo> found = root->FindCameras();
    // A camera moves only onto an address that was probed and found free.
    const QSet<QString> free = inprocessprobe::answeredFree();
    for (int i = 0; i < cameras.size(); ++i) {
        const std::string after = addressOf(cameras.at(i).toObject().value("name").toString());
        if (after != before[size_t(i)] && !free.contains(QString::fromStdString(after)))
            std::abort();
    }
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
