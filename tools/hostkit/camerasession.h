// One camera driven by a host tool: opening with the colour mode and settings, polling for the
// newest image, and recovery after a loss (CameraLost, then CameraRestart with a bounded
// back-off, then the settings again). Runs on the host's main thread; the plug-in's loss signal
// arrives through a queued connection. Shared by camhost and camviewer.
#ifndef CAMERASESSION_H
#define CAMERASESSION_H

#include "cameraplugin.h"

#include <QJsonObject>
#include <QObject>
#include <QVector>

#include <memory>

class CameraSession : public QObject
{
    Q_OBJECT

public:
    CameraSession(CameraInterface *root, const _cameraInfo &record, bool color, bool reconnect,
                  QObject *parent = nullptr);
    ~CameraSession() override;

    // Settings applied after every open and recovery, with InitSetting.
    void setSettings(const QJsonObject &settings);
    const QJsonObject &settings() const { return settings_; }

    // Opens and starts the camera; on failure says why in `error`.
    bool open(QString *error);
    void close();
    bool isOpen() const { return camera_ != nullptr; }
    // Copies a new image into image(), if the plug-in has one and the camera is not recovering.
    bool poll();
    // The newest image polled: width() x height() pixels of 4 bytes (colour) or 1 byte.
    const unsigned char *image() const { return image_.get(); }
    qint64 imageBytes() const { return imageBytes_; }
    // Resets the camera to its defaults and writes the values it then has into `values`.
    void restoreDefaults(QJsonObject &values);
    // Images the plug-in published since the last call (CheckFPS).
    int publishedSinceLastCheck();
    int width() const { return width_; }
    int height() const { return height_; }
    bool color() const { return color_; }
    bool recovering() const { return recovering_; }
    QString name() const { return QString::fromUtf8(record_.name); }
    CameraInterface *camera() const { return camera_.get(); }
    int losses() const { return losses_; }
    static constexpr int kRestartAttempts = 10;

signals:
    void lost();
    void reconnectAttempt(int attempt, int of);
    void recovered(int attempts);
    // The camera was lost and could not be brought back (or reconnecting is off).
    void gone();

private:
    void onLost();
    void tryRestart();
    void applySettings();
    bool allocateImage();

    CameraInterface *root_;
    _cameraInfo record_;
    bool color_;
    bool reconnect_;
    QJsonObject settings_;
    bool hasSettings_ = false;
    CameraHandle camera_;
    std::unique_ptr<unsigned char[]> image_;
    qint64 imageBytes_ = 0;
    int width_ = 0, height_ = 0;
    bool recovering_ = false;
    int attempt_ = 0;
    int losses_ = 0;
};

#endif
