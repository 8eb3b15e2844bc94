// Test fixture: loads the built plug-in as a host would, makes camera objects, steers the
// simulated SDK and captures the plug-in's log lines.
#ifndef TESTS_FIXTURE_H
#define TESTS_FIXTURE_H

#include "camerainterface.h"
#include "camsim.h"

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class CameraPlugin;

namespace fixture {

// The plug-in, loaded once per process through QPluginLoader as hostkit loads it, and its root
// object; both abort the test program with Qt's reason when it cannot be loaded.
const CameraPlugin &plugin();
CameraInterface *root();

using CameraPtr = std::unique_ptr<CameraInterface>;

// A camera object for `name`, as the host gets it from CreateNewCamera.
CameraPtr camera(const QString &name);
_cameraInfo record(const QByteArray &name);

// Loads a scenario into the simulator (aborting the test program on a bad document) and clears
// faults and the journal.
void scenario(const std::string &json);
// One camera scenario: fields go into the camera's object, e.g. R"("width": 64, "height": 48)".
std::string oneCamera(const std::string &name, const std::string &fields = std::string());
// The journal's texts for `prefix`, as a QStringList for QCOMPARE.
QStringList calls(const std::string &prefix = std::string());
// The journal without the grab thread's dvpGetFrame calls.
QStringList callsExceptFrames();

// Polls GetImage into `image` until it delivers or `timeoutMs` passes.
bool waitForImage(CameraInterface *camera, std::vector<unsigned char> &image, int timeoutMs = 5000);
// A buffer of the camera's current image size.
std::vector<unsigned char> imageBuffer(CameraInterface *camera, int bytesPerPixel);

// Captures every log line while it lives and still passes it on.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};

} // namespace fixture

#endif
