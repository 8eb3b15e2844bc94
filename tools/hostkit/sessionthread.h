// A camera session on a thread of its own, for hosts that have no Qt event loop and call from
// threads of their own: the GStreamer element and the Python module. Every plug-in call runs on
// the session's thread; the host waits for frames, which GetImage writes straight into the
// host's memory, and may interrupt a wait from any thread. Works with or without a
// QCoreApplication in the process, and never creates one. The thread is named "do3think-camera".
#ifndef SESSIONTHREAD_H
#define SESSIONTHREAD_H

#include "camerasession.h"
#include "settingsfile.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SessionThread
{
public:
    struct Options {
        QString pluginPath;     // the camera plug-in to load
        QString sdkPath;        // a libdvp.so to load before it (the simulator), or empty
        // How the host's user chooses the simulator or another SDK, for the message when the
        // camera maker's libdvp.so is not installed.
        QString sdkChoice = QStringLiteral("--simulator (simulated cameras) or --sdk PATH");
        QString camera;         // a name, or empty for the first camera found
        int index = -1;         // >= 0: the camera at this index instead
        bool color = true;
        bool reconnect = true;
        int recoveryMs = 0;     // how long a recovery keeps trying; 0 is forever
        bool hasSettings = false;
        settingsfile::Settings settings;
    };

    struct Event {
        enum Kind { Lost, Back, Gone };
        Kind kind;
        QString camera;
        int attempts = 0;   // Back: the attempts it took
        QSize size;         // Back: the image size now
    };
    using Listener = std::function<void(const Event &)>;

    enum class Wait {
        Frame,       // the image was written
        Interrupted, // interrupt() was called
        Resized,     // the buffer is not of imageBytes() now: size() changed after a recovery
        Ended,       // the camera is lost for good, or was never open
        TimedOut,
    };

    // Events are told on the session's thread, in order, and before any wait ends on what they
    // tell; the listener must not call back into the session.
    explicit SessionThread(Listener listener = Listener());
    ~SessionThread();
    SessionThread(const SessionThread &) = delete;
    SessionThread &operator=(const SessionThread &) = delete;

    // Why an open failed, for hosts that tell the cases apart.
    enum class Failure { None, Load, NoSuchCamera, Open };

    // Loads the plug-in (once per process), finds the camera and opens and starts it; on
    // failure says why. One open per object.
    bool open(const Options &options, QString *error, Failure *failure = nullptr);
    // Discovery with the plug-in and SDK of `options`, on the calling thread.
    static bool discover(const Options &options, QVector<_cameraInfo> *cameras, QString *error);
    // Stops and closes the camera and ends the thread; also done by the destructor.
    void close();

    // The image size and bytes per image as of the last frame or event.
    QSize size() const;
    qint64 imageBytes() const;
    QString cameraName() const;

    // Waits for an image newer than the last one and writes it into `dst` of `bytes` bytes.
    // timeoutMs < 0 waits for ever (a camera in trigger mode may be minutes between frames).
    Wait nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs = -1);
    // Ends the waits, now and to come, with Interrupted until resume().
    void interrupt();
    void resume();

    // Parameters on the host's scales, remembered and applied at once when the camera is
    // usable, and again after every recovery. Returns at once.
    void set(CameraSession::Parameter parameter, int value);
    void set(CameraSession::Switch which, bool on);
    // Resets the camera to its defaults, the settings' switches applied after the reset, and
    // gives the values it then reports, in the names settings files are saved in; a value
    // outside the host's scales is left out and said in `outOfScale`, as camhost defaults does.
    QJsonObject restoreDefaults(QStringList *outOfScale = nullptr);

    struct Counts {
        qint64 published = 0; // images the plug-in published (CheckFPS)
        qint64 delivered = 0; // images written into the host's memory
        int reconnections = 0;
    };
    Counts counts() const;
    bool lostForGood() const;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

#endif
