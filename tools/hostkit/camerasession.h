// The one camera client of the hosts: a session that runs one camera on a thread of its own,
// with or without a QCoreApplication in the process (it never creates one), and makes its
// plug-in calls there: loading the plug-in through the process's loader, finding the camera,
// opening it with the colour mode and the settings, start and stop, the values the user sets,
// defaults, and recovery after a loss (CameraLost, then CameraRestart with a back-off, then what
// the user set again). Frames reach the host in one of two ways, through the one poll of
// GetImage: a blocking nextFrame() that has GetImage write straight into the host's memory
// (camhost, the GStreamer element, the Python module), or a frame sink called with each image
// on the session's thread (the viewer). nextFrame() polls on the waiting host's thread, so that
// a frame wakes one thread, not two; the camera still takes one call at a time. Losses, returns
// and the end of a recovery reach every host as Events. The thread is named "do3think-camera".
#ifndef CAMERASESSION_H
#define CAMERASESSION_H

#include "camerainterface.h"
#include "hostvocabulary.h"
#include "pluginloader.h"
#include "settingsfile.h"

#include <QImage>
#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class CameraSession
{
public:
    using Parameter = hostvocabulary::Parameter;
    using Switch = hostvocabulary::Switch;
    // AsItIs leaves the camera's parameters as the camera has them, unknown to the host;
    // KnownState resets it to its defaults on every open and recovery, so that knownValues()
    // holds every parameter, and applies what the user set on top.
    enum class OnOpen { AsItIs, KnownState };

    struct Options {
        pluginloader::Choice plugin;
        QString camera;     // a name, or empty for the first camera found
        int index = -1;     // >= 0: the camera at this index instead
        // Given, the camera record to open, with no discovery (a host that discovered itself).
        bool hasRecord = false;
        _cameraInfo record;
        bool color = true;
        bool reconnect = true;
        // How long a recovery keeps trying: < 0 is kRestartAttempts attempts, 0 is forever, else
        // that many milliseconds since the loss.
        int recoveryMs = -1;
        OnOpen onOpen = OnOpen::AsItIs;
        bool start = true;  // false: the open leaves the camera stopped
        bool hasSettings = false;
        settingsfile::Settings settings;
    };

    struct Event {
        // Closed: the plug-in closed the camera itself, at a reset to its defaults; the waits
        // then end as after Gone.
        enum Kind { Lost, Attempt, Back, Gone, Values, Closed };
        Kind kind = Lost;
        QString camera;
        int attempts = 0;   // Attempt: this one's number; Back: the attempts it took
        int of = 0;         // Attempt: of how many, 0 when they go on until a time runs out
        QSize size;         // Back: the image size now
        bool resized = false; // Back: the size is another than before the loss
        QString reason;     // Closed: why, in the plug-in's words
    };
    // Told on the session's thread, in order, and before any wait ends on what they tell; a
    // listener must not call back into the session, but may post to another thread.
    using Listener = std::function<void(const Event &)>;
    // Called on the session's thread with each new image, which stays the caller's to read only
    // until it returns (copy it to keep it).
    using FrameSink = std::function<void(const QImage &image)>;

    enum class Wait {
        Frame,       // the image was written
        Interrupted, // interrupt() was called
        Resized,     // the buffer is not of imageBytes() now: size() changed after a recovery
        Ended,       // the camera is lost for good, closed, or was never open
        TimedOut,
    };

    // Why an open failed, for hosts that tell the cases apart.
    enum class Failure { None, Load, NoSuchCamera, Open };

    explicit CameraSession(Listener listener = Listener());
    ~CameraSession();
    CameraSession(const CameraSession &) = delete;
    CameraSession &operator=(const CameraSession &) = delete;

    // Before open(): images go to `sink` instead of nextFrame().
    void setFrameSink(FrameSink sink);

    // Loads the plug-in, finds the camera, opens it and, unless asked not to, starts it; on
    // failure says why, with the plug-in's own words when the open failed. One open per object.
    bool open(const Options &options, QString *error, Failure *failure = nullptr);
    // Discovery with the plug-in and SDK of `choice`, on a thread other than the caller's; the
    // caller waits for it.
    static bool discover(const pluginloader::Choice &choice, QVector<_cameraInfo> *cameras, QString *error);
    // Opens the camera without starting it, for its image size; then closes it.
    static bool probeSize(const pluginloader::Choice &choice, const _cameraInfo &record, QSize *size,
                          QString *error);
    // Stops and closes the camera and ends the thread; also done by the destructor.
    void close();

    bool isOpen() const;
    // Open and not recovering from a loss: the camera takes commands.
    bool usable() const;
    bool recovering() const;
    bool streaming() const;
    bool start();
    void stop();

    // The image size and bytes per image as of the last frame or event.
    QSize size() const;
    qint64 imageBytes() const;
    bool color() const;
    QString cameraName() const;

    // Waits for an image newer than the last one and writes it into `dst` of `bytes` bytes; the
    // caller's thread makes the poll (GetImage, CheckFPS) when it is due. timeoutMs < 0 waits
    // for ever (a camera in trigger mode may be minutes between frames).
    // Hosts waiting at once are served in turn, the longest waiting first, so that none starves.
    Wait nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs = -1);
    // The same for a host that waits in slices (to look at its signals in between): its turn
    // counts from `waitingSince`, when its whole wait began.
    Wait nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs, std::chrono::steady_clock::time_point waitingSince);
    // Ends the waits, now and to come, with Interrupted until resume().
    void interrupt();
    void resume();

    // Values on the host's scales: remembered as what the user set, and applied at once when
    // the camera is usable, and again after every open and recovery. Return at once.
    // A row of the host vocabulary that is a parameter or a switch (on when `value` is not 0).
    void set(const hostvocabulary::Entry &entry, int value);
    void set(Parameter parameter, int value);
    void set(Switch which, bool on);
    // Waits until everything asked of the session so far has reached the camera: for a host
    // that reads the camera's state right after (a window whose slider moved). Not for a thread
    // that holds a lock the session's listener takes.
    void settle();
    // A settings file, on top of what was set before; applied the same way.
    void setSettings(const settingsfile::Settings &settings);
    // What the user set, in InitSetting's names: the settings and every value since, the later
    // ones winning; never a value read back.
    QJsonObject requested() const;
    // The values known to be the camera's, in InitSetting's names: what the user set on top of
    // what the last reset reported.
    QJsonObject knownValues() const;

    // Resets the camera to its defaults, `request`'s switches (the keys RestoreDefaultSettings
    // reads) applied after the reset, and gives the values it then reports, in the names
    // settings files are saved in; a value outside the host's scales is left out and said in
    // `outOfScale`. What the user set is then those switches alone. A reset that ends with the
    // camera closed (defaults whose image the host's buffers cannot hold) gives nothing, is told
    // as Event::Closed, and the session is closed.
    QJsonObject restoreDefaults(const QJsonObject &request, QStringList *outOfScale = nullptr);

    struct Counts {
        qint64 published = 0; // images the plug-in published (CheckFPS)
        qint64 delivered = 0; // images written into the host's memory, or given to the sink
        int reconnections = 0;
        int losses = 0;
    };
    Counts counts() const;
    bool lostForGood() const;

    static constexpr int kRestartAttempts = 10;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

#endif
