// One camera driven by camhost: opening with the colour mode and settings, polling for the
// newest image, and recovery after a loss (CameraLost, then CameraRestart with a bounded
// back-off, then the settings again). Runs on the main thread; the plug-in's loss signal
// arrives through a queued connection.
#ifndef CAMHOST_SESSION_H
#define CAMHOST_SESSION_H

#include "cameraplugin.h"

#include <QJsonObject>
#include <QObject>
#include <QTextStream>
#include <QVector>

class Session : public QObject
{
    Q_OBJECT

public:
    Session(CameraInterface *root, const _cameraInfo &record, bool color, const QJsonObject *settings,
            bool reconnect, QTextStream &log);
    ~Session() override;

    bool open(QString *error);
    void close();
    // Copies a new image into image(), if the plug-in has one and the camera is not recovering.
    bool poll();
    const QVector<unsigned char> &image() const { return image_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool color() const { return color_; }
    bool recovering() const { return recovering_; }
    QString name() const { return camera_ ? camera_->GetSN() : QString(); }
    CameraInterface *camera() const { return camera_.get(); }
    int losses() const { return losses_; }

signals:
    // The camera was lost and could not be brought back (or reconnecting is off).
    void gone();

private:
    void onLost();
    void tryRestart();
    void applySettings();

    CameraInterface *root_;
    _cameraInfo record_;
    bool color_;
    QJsonObject settings_;
    bool hasSettings_;
    bool reconnect_;
    QTextStream &log_;
    CameraHandle camera_;
    QVector<unsigned char> image_;
    int width_ = 0, height_ = 0;
    bool recovering_ = false;
    int attempt_ = 0;
    int losses_ = 0;
};

#endif
