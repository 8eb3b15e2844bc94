// One camera driven by a host tool, and the one way the tools reach it: opening with the colour
// mode and settings, start and stop, the parameters on the host's scales, settings and defaults,
// polling for the newest image, frame counts, and recovery after a loss (CameraLost, then
// CameraRestart with a back-off, then the settings again). Runs on one thread of the host: by
// default the plug-in's loss signal arrives through a queued connection and the back-off runs on
// Qt timers, both through that thread's event loop; a host with no Qt event loop gives the session
// a Driver instead (see sessionthread.h). Shared by every host tool.
#ifndef CAMERASESSION_H
#define CAMERASESSION_H

#include "cameraplugin.h"
#include "hostvocabulary.h"
#include "settingsfile.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QObject>

#include <memory>

class CameraSession : public QObject
{
    Q_OBJECT

public:
    using Parameter = hostvocabulary::Parameter;
    using Switch = hostvocabulary::Switch;
    // AsItIs leaves the camera's parameters as the camera has them, unknown to the host;
    // KnownState resets it to its defaults on every open and recovery, so that values() holds
    // every parameter, and applies the settings and the values set since on top.
    enum class OnOpen { AsItIs, KnownState };

    // How the session hears of a loss and waits out its back-off, for a host whose thread has no
    // Qt event loop (Qt delivers no events in a process without a QCoreApplication).
    class Driver
    {
    public:
        virtual ~Driver() = default;
        // Called on the SDK's thread when the camera reports a loss: bring handleLoss() to the
        // session's thread.
        virtual void lossReported() = 0;
        // Call retry() on the session's thread once `ms` have passed.
        virtual void retryAfter(int ms) = 0;
    };

    CameraSession(const CameraPlugin &plugin, const _cameraInfo &record, bool color, bool reconnect,
                  OnOpen onOpen = OnOpen::AsItIs, QObject *parent = nullptr);
    ~CameraSession() override;

    // Before open(): the driver that replaces the event loop; not owned, and it must outlive
    // the session.
    void setDriver(Driver *driver) { driver_ = driver; }
    // Before open(): whether the session keeps an image of its own for poll() and image(); a
    // host that only ever uses pollInto() saves that memory.
    void keepImage(bool keep) { keepImage_ = keep; }
    // For a driver: the loss it was told of, and a retry whose time has come.
    void handleLoss() { onLost(); }
    void retry() { tryRestart(); }
    // How long a recovery keeps trying: by default kRestartAttempts attempts; with a time,
    // attempts go on until that many milliseconds have passed since the loss, and 0 is forever.
    void setRecoveryTime(int ms) { recoveryMs_ = ms; }

    // Settings applied now, if the camera is open, and after every open and recovery.
    void setSettings(const settingsfile::Settings &settings);

    // Opens the camera and, unless `start` is false, starts it; on failure says why in `error`.
    bool open(QString *error, bool start = true);
    void close();
    bool isOpen() const { return camera_ != nullptr; }
    // Open and not recovering from a loss: the camera takes commands.
    bool usable() const { return camera_ && !recovering_; }
    bool recovering() const { return recovering_; }
    bool start();
    void stop();
    bool streaming() const { return streaming_; }

    // Parameters on the host's scales; remembered, and sent to the camera when it is usable.
    void set(Parameter parameter, int value);
    void set(Switch which, bool on);
    // The values known to be the camera's, in InitSetting's names (see settingsfile.h): those
    // set through this session, and with OnOpen::KnownState every one of them.
    const QJsonObject &values() const { return values_; }
    // Resets the camera to its defaults and writes the values it then has into `values`, as
    // RestoreDefaultSettings does (the keys it reads in `values` are applied after the reset).
    void restoreDefaults(QJsonObject &values);
    // The values the last reset reported outside the host's scales, said for people; they are
    // not taken into values().
    const QStringList &outOfScale() const { return outOfScale_; }

    // Copies a new image into image(), if the plug-in has one and the camera is usable.
    bool poll();
    // The same into the caller's memory of imageBytes() bytes, leaving image() as it was: for
    // hosts whose own buffers take the image with no copy after GetImage's.
    bool pollInto(unsigned char *dst);
    // The newest image polled, owned by the session: width() x height(), RGB32 in colour mode,
    // 8-bit grey otherwise. It stays valid while the session is open and its size stays; a host
    // that keeps it past imageSizeChanged() or close() must copy() it.
    const QImage &image() const { return image_; }
    qint64 imageBytes() const { return imageBytes_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool color() const { return color_; }
    // Images the plug-in published since the last call (CheckFPS).
    int publishedSinceLastCheck();

    QString name() const;
    int losses() const { return losses_; }
    static constexpr int kRestartAttempts = 10;

signals:
    void lost();
    // `of` is 0 when the attempts go on until a time runs out, or forever.
    void reconnectAttempt(int attempt, int of);
    void recovered(int attempts);
    // The camera was lost and could not be brought back (or reconnecting is off).
    void gone();
    // The image was made anew at another size (after a recovery); image() is the new one.
    void imageSizeChanged(QSize size);
    void valuesChanged();

private:
    void onLost();
    void tryRestart();
    void after(int ms);
    bool recoveryEnded() const;
    // After an open or a recovery: the known state if asked for, then the settings.
    void establishState();
    // Takes values the camera now has into values().
    void remember(const QJsonObject &values);
    // Takes what a reset reported into values(), the values outside the host's scales aside.
    void rememberReported(const QJsonObject &restored);
    bool allocateImage();
    void followImageSize();

    const CameraPlugin &plugin_;
    _cameraInfo record_;
    bool color_;
    bool reconnect_;
    OnOpen onOpen_;
    settingsfile::Settings settings_;
    bool hasSettings_ = false;
    QJsonObject values_;
    QStringList outOfScale_;
    std::unique_ptr<CameraInterface> camera_;
    std::unique_ptr<unsigned char[]> buffer_;
    QImage image_;
    qint64 imageBytes_ = 0;
    int width_ = 0, height_ = 0;
    bool streaming_ = false;
    bool recovering_ = false;
    int attempt_ = 0;
    int losses_ = 0;
    Driver *driver_ = nullptr;
    bool keepImage_ = true;
    int recoveryMs_ = -1;
    QElapsedTimer sinceLoss_;
};

#endif
