// Test fixture: plug-in loading, camera objects, simulator steering and log capture.
#include "fixture.h"

#include "loadedplugin.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fixture {

const CameraPlugin &plugin()
{
    return loadedPlugin();
}

CameraInterface *root()
{
    return plugin().root();
}

// Copies at most the size of the name field over zeros, so a shorter name ends in zeros, while one
// that fills the field or is longer is cut there and gets no terminator.
_cameraInfo record(const QByteArray &name)
{
    _cameraInfo r;
    std::memset(r.name, 0, sizeof r.name);
    std::memcpy(r.name, name.constData(), std::min<size_t>(name.size(), sizeof r.name));
    return r;
}

// The returned CameraPtr owns the object and deletes it when it goes out of scope.
CameraPtr camera(const QString &name)
{
    return CameraPtr(root()->CreateNewCamera(record(name.toUtf8())));
}

void scenario(const std::string &json)
{
    std::string error;
    if (!camsim::loadScenario(json, &error)) {
        std::fprintf(stderr, "bad test scenario: %s\n%s\n", error.c_str(), json.c_str());
        std::abort();
    }
    // Cleared after the load, so the journal a test reads starts with its own calls, and no fault
    // set by an earlier test is left.
    camsim::clearFaults();
    camsim::clearJournal();
}

// The parts are pasted together without escaping, so `name` must hold no quote or backslash. For
// "A" and "\"width\": 64" the result is {"cameras": [{"name": "A", "width": 64}]}.
std::string oneCamera(const std::string &name, const std::string &fields)
{
    return R"({"cameras": [{"name": ")" + name + "\"" + (fields.empty() ? "" : ", " + fields)
           + "}]}";
}

QStringList calls(const std::string &prefix)
{
    QStringList list;
    for (const std::string &text : camsim::journalTexts(prefix))
        list << QString::fromStdString(text);
    return list;
}

// The grab thread fetches frames at its own pace, so the number of those calls differs from run to
// run and would spoil an exact comparison.
QStringList callsExceptFrames()
{
    QStringList list;
    for (const camsim::Call &call : camsim::journal()) {
        if (call.function != "dvpGetFrame")
            list << QString::fromStdString(call.text);
    }
    return list;
}

// `image` must already have the full size, as from imageBuffer(), because GetImage gets just its
// data pointer. GetImage is tried at least once, even with a timeout of 0.
bool waitForImage(CameraInterface *camera, std::vector<unsigned char> &image, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!camera->GetImage(image.data())) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// The 0xee filling lets a test tell bytes that were never written from black pixels.
std::vector<unsigned char> imageBuffer(CameraInterface *camera, int bytesPerPixel)
{
    int w = 0, h = 0;
    camera->GetImageResolution(w, h);
    return std::vector<unsigned char>(size_t(w) * size_t(h) * size_t(bytesPerPixel), 0xee);
}

namespace {
std::mutex g_logLock; // a std::mutex, which ThreadSanitizer sees, unlike Debian's QMutex
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
} // namespace

LogCapture::LogCapture()
{
    // Held across the installation: a message from another thread that reaches handler() at once
    // waits here until g_previous is set. One capture may live at a time, since a second would
    // store handler() as its own predecessor.
    std::lock_guard<std::mutex> lock(g_logLock);
    g_lines.clear();
    g_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_logLock);
    return g_lines;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_lines.clear();
}

// Keeps info messages; the other types are just passed on. The previous handler is called after
// the lock is released, so it can take its time without blocking other threads that log.
void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous;
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        if (type == QtInfoMsg)
            g_lines << message;
        previous = g_previous;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace fixture
