// One camera driven by camhost, with loss and recovery.
#include "session.h"

#include <QTimer>

namespace {
// Opens a camera, keeps its newest image in a buffer and brings the camera back after a loss.
// open() makes the camera, sizes the buffer and starts it; poll() then fills the buffer until a
// loss sets recovering_. From there onLost() and tryRestart() are chained by single-shot timers,
// which need a running event loop, and the chain ends with recovering_ cleared or with gone().
constexpr int kRestartAttempts = 10;
constexpr int kFirstBackoffMs = 250;
constexpr int kMaxBackoffMs = 4000;
} // namespace

Session::Session(CameraInterface *root, const _cameraInfo &record, bool color, const QJsonObject *settings,
                 bool reconnect, QTextStream &log)
    : root_(root), record_(record), color_(color), settings_(settings ? *settings : QJsonObject()),
      hasSettings_(settings != nullptr), reconnect_(reconnect), log_(log)
{
}

Session::~Session()
{
    close();
}

bool Session::open(QString *error)
{
    // The camera stays in camera_ when a later step fails, so that the error text can still get
    // its name().
    camera_.reset(root_->CreateNewCamera(record_));
    // The plug-in emits on the SDK's thread; the recovery runs here, on the main thread.
    connect(camera_.get(), &CameraInterface::sigCameraLost, this, &Session::onLost, Qt::QueuedConnection);
    camera_->SetColor(color_);
    if (!camera_->CameraOpen()) {
        *error = QStringLiteral("camera %1: open failed (see the plug-in's log line above)").arg(name());
        return false;
    }
    camera_->GetImageResolution(width_, height_);
    image_.resize(width_ * height_ * (color_ ? 4 : 1));
    applySettings();
    if (!camera_->CameraStart()) {
        *error = QStringLiteral("camera %1: start refused after a successful open").arg(name());
        return false;
    }
    return true;
}

void Session::close()
{
    if (!camera_)
        return;
    camera_->CameraStop();
    camera_->CameraClose();
    camera_.reset();
}

bool Session::poll()
{
    return camera_ && !recovering_ && camera_->GetImage(image_.data());
}

void Session::applySettings()
{
    if (hasSettings_)
        camera_->InitSetting(settings_);
}

void Session::onLost()
{
    // Further loss signals may already be queued; those that arrive during recovery or after
    // close() are dropped, so that a second chain of timers is not started.
    if (recovering_ || !camera_)
        return;
    ++losses_;
    // Stays true after gone(), so poll() goes on returning false.
    recovering_ = true;
    log_ << "camera " << name() << " lost" << Qt::endl;
    camera_->CameraLost();
    if (!reconnect_) {
        emit gone();
        return;
    }
    attempt_ = 0;
    QTimer::singleShot(kFirstBackoffMs, this, &Session::tryRestart);
}

void Session::tryRestart()
{
    ++attempt_;
    log_ << "camera " << name() << ": reconnect attempt " << attempt_ << " of " << kRestartAttempts << Qt::endl;
    if (camera_->CameraRestart()) {
        int w = 0, h = 0;
        camera_->GetImageResolution(w, h);
        if (w != width_ || h != height_) {
            width_ = w;
            height_ = h;
            image_.resize(width_ * height_ * (color_ ? 4 : 1));
        }
        applySettings();
        recovering_ = false;
        log_ << "camera " << name() << " is back after " << attempt_ << " attempt(s)" << Qt::endl;
        return;
    }
    camera_->CameraLost();
    if (attempt_ >= kRestartAttempts) {
        log_ << "camera " << name() << ": gave up after " << attempt_ << " attempts" << Qt::endl;
        emit gone();
        return;
    }
    // attempt_ is already 1 after the first failure, so the waits after failures run 500, 1000,
    // 2000 and then 4000 ms, where the cap holds them.
    const int backoff = qMin(kMaxBackoffMs, kFirstBackoffMs << qMin(attempt_, 5));
    QTimer::singleShot(backoff, this, &Session::tryRestart);
}
