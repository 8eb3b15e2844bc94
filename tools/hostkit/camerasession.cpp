// One camera driven by a host tool, with loss and recovery.
#include "camerasession.h"

#include <QTimer>

#include <new>

namespace {
constexpr int kFirstBackoffMs = 250;
constexpr int kMaxBackoffMs = 4000;
} // namespace

CameraSession::CameraSession(CameraInterface *root, const _cameraInfo &record, bool color, bool reconnect,
                             QObject *parent)
    : QObject(parent), root_(root), record_(record), color_(color), reconnect_(reconnect)
{
}

CameraSession::~CameraSession()
{
    close();
}

void CameraSession::setSettings(const QJsonObject &settings)
{
    settings_ = settings;
    hasSettings_ = true;
}

bool CameraSession::open(QString *error)
{
    camera_.reset(root_->CreateNewCamera(record_));
    // The plug-in emits on the SDK's thread; the recovery runs here, on the host's thread.
    connect(camera_.get(), &CameraInterface::sigCameraLost, this, &CameraSession::onLost, Qt::QueuedConnection);
    camera_->SetColor(color_);
    if (!camera_->CameraOpen()) {
        *error = QStringLiteral("camera %1: open failed (the plug-in's log says why)").arg(name());
        camera_.reset();
        return false;
    }
    camera_->GetImageResolution(width_, height_);
    if (!allocateImage()) {
        *error = QStringLiteral("camera %1: no memory for an image of %2x%3 (%4 bytes)")
                     .arg(name()).arg(width_).arg(height_).arg(qint64(width_) * height_ * (color_ ? 4 : 1));
        close();
        return false;
    }
    applySettings();
    if (!camera_->CameraStart()) {
        *error = QStringLiteral("camera %1: start refused after a successful open").arg(name());
        close();
        return false;
    }
    return true;
}

void CameraSession::close()
{
    if (!camera_)
        return;
    camera_->CameraStop();
    camera_->CameraClose();
    camera_.reset();
    recovering_ = false;
}

bool CameraSession::allocateImage()
{
    image_.reset();
    imageBytes_ = 0;
    if (width_ <= 0 || height_ <= 0)
        return false;
    const qint64 bytes = qint64(width_) * height_ * (color_ ? 4 : 1);
    image_.reset(new (std::nothrow) unsigned char[size_t(bytes)]());
    if (!image_)
        return false;
    imageBytes_ = bytes;
    return true;
}

bool CameraSession::poll()
{
    return camera_ && image_ && !recovering_ && camera_->GetImage(image_.get());
}

void CameraSession::restoreDefaults(QJsonObject &values)
{
    if (camera_ && !recovering_)
        camera_->RestoreDefaultSettings(values, 0);
}

int CameraSession::publishedSinceLastCheck()
{
    int published = 0;
    if (camera_)
        camera_->CheckFPS(published);
    return published;
}

void CameraSession::applySettings()
{
    if (hasSettings_)
        camera_->InitSetting(settings_);
}

void CameraSession::onLost()
{
    if (recovering_ || !camera_)
        return;
    ++losses_;
    recovering_ = true;
    emit lost();
    camera_->CameraLost();
    if (!reconnect_) {
        emit gone();
        return;
    }
    attempt_ = 0;
    QTimer::singleShot(kFirstBackoffMs, this, &CameraSession::tryRestart);
}

void CameraSession::tryRestart()
{
    if (!camera_)
        return; // closed meanwhile
    ++attempt_;
    emit reconnectAttempt(attempt_, kRestartAttempts);
    if (camera_->CameraRestart()) {
        int w = 0, h = 0;
        camera_->GetImageResolution(w, h);
        if (w != width_ || h != height_ || !image_) {
            width_ = w;
            height_ = h;
            if (!allocateImage()) {
                camera_->CameraLost();
                emit gone();
                return;
            }
        }
        applySettings();
        recovering_ = false;
        emit recovered(attempt_);
        return;
    }
    camera_->CameraLost();
    if (attempt_ >= kRestartAttempts) {
        emit gone();
        return;
    }
    const int backoff = qMin(kMaxBackoffMs, kFirstBackoffMs << qMin(attempt_, 5));
    QTimer::singleShot(backoff, this, &CameraSession::tryRestart);
}
