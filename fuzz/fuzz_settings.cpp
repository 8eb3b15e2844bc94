// The settings document: arbitrary JSON applied with InitSetting and RestoreDefaultSettings to an
// open simulated camera with extreme parameter ranges. Start and stop are refused by a fault, so
// every input runs without the grab thread and fast.
#include "camsim.h"
#include "fuzzsupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

CameraInterface *camera()
{
    static CameraInterface *opened = nullptr;
    if (!opened) {
        fuzz::setUp();
        camsim::loadScenario(R"({"cameras": [{"name": "FUZZ", "width": 8, "height": 8,
            "gain": {"min": -3e38, "max": 3e38, "default": 1},
            "exposure": {"min": 0, "max": 1e300, "default": 1e300},
            "contrast": {"min": -2147483648, "max": 2147483647, "default": 0},
            "sharpness": {"min": 5, "max": 5, "default": 5},
            "gamma": {"min": 2147483647, "max": -2147483648, "default": -7}}]})");
        _cameraInfo record;
        qstrncpy(record.name, "FUZZ", sizeof record.name);
        opened = fuzz::root()->CreateNewCamera(record);
        if (!opened->CameraOpen())
            std::abort();
        camsim::Fault noStreaming;
        noStreaming.function = "dvpIsValid";
        camsim::injectFault(noStreaming);
        camsim::clearJournal();
    }
    return opened;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CameraInterface *cam = camera();
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!doc.isObject())
        return 0;
    QJsonObject settings = doc.object();
    cam->InitSetting(settings);
    QJsonObject restored = settings;
    cam->RestoreDefaultSettings(restored, int(size));
    // Keys outside what the reset writes stay as they were. (Qt 5's QJsonObject cannot find a key
    // holding a NUL character again once the object was written to, so those are not checked.)
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        static const QStringList written{"exposeTime", "adjustPlus", "sharp", "contrast", "gamma", "isWDR"};
        if (!written.contains(it.key()) && !it.key().contains(QChar(0)) && restored.value(it.key()) != it.value())
            std::abort();
    }
    if (!restored.value("exposeTime").isDouble() || !restored.value("gamma").isDouble())
        std::abort();
    camsim::clearJournal();
    return 0;
}
