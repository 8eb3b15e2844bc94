// One camera driven by a host tool, with loss and recovery.
#include "camerasession.h"

#include <QTimer>

#include <cstring>
#include <new>

namespace {

constexpr int kFirstBackoffMs = 250;
constexpr int kMaxBackoffMs = 4000;
constexpr int kListBusyRetryMs = 50;


} // namespace

CameraSession::CameraSession(const CameraPlugin &plugin, const _cameraInfo &record, bool color, bool reconnect,
                             OnOpen onOpen, QObject *parent)
    : QObject(parent), plugin_(plugin), record_(record), color_(color), reconnect_(reconnect), onOpen_(onOpen)
{
}

CameraSession::~CameraSession()
{
    close();
}

QString CameraSession::name() const
{
    return recordName(record_);
}

void CameraSession::setSettings(const settingsfile::Settings &settings)
{
    settings_ = settings;
    hasSettings_ = true;
    if (usable()) {
        camera_->InitSetting(settings_.init);
        remember(settings_.init);
        emit valuesChanged();
    }
}

void CameraSession::remember(const QJsonObject &values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        values_[it.key()] = it.value();
}

bool CameraSession::open(QString *error, bool start)
{
    camera_ = plugin_.createCamera(record_);
    if (!camera_) {
        *error = QStringLiteral("camera %1: the plug-in is not loaded").arg(name());
        return false;
    }
    // The plug-in emits on the SDK's thread; the recovery runs here, on the host's thread.
    if (driver_) {
        Driver *driver = driver_;
        connect(camera_.get(), &CameraInterface::sigCameraLost, camera_.get(), [driver] { driver->lossReported(); },
                Qt::DirectConnection);
    } else {
        connect(camera_.get(), &CameraInterface::sigCameraLost, this, &CameraSession::onLost, Qt::QueuedConnection);
    }
    camera_->SetColor(color_);
    bool opened;
    {
        const auto list = CameraPlugin::lockCameraList();
        opened = camera_->CameraOpen();
    }
    if (!opened) {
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
    establishState();
    if (!start) {
        // A reset to the known state ends with a start: the camera is stopped again.
        camera_->CameraStop();
        streaming_ = false;
        return true;
    }
    if (!camera_->CameraStart()) {
        *error = QStringLiteral("camera %1: start refused after a successful open").arg(name());
        close();
        return false;
    }
    streaming_ = true;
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
    streaming_ = false;
}

bool CameraSession::start()
{
    if (!usable())
        return false;
    streaming_ = camera_->CameraStart();
    return streaming_;
}

void CameraSession::stop()
{
    if (!usable())
        return;
    camera_->CameraStop();
    streaming_ = false;
}

void CameraSession::set(Parameter parameter, int value)
{
    const hostvocabulary::Entry &e = hostvocabulary::entry(parameter);
    values_[QLatin1String(e.initName)] = value;
    if (usable())
        (camera_.get()->*e.setNumber)(value);
}

void CameraSession::set(Switch which, bool on)
{
    const hostvocabulary::Entry &e = hostvocabulary::entry(which);
    values_[QLatin1String(e.initName)] = on;
    if (usable())
        (camera_.get()->*e.setOnOff)(on);
}

void CameraSession::rememberReported(const QJsonObject &restored)
{
    const hostvocabulary::Reported reported = hostvocabulary::readReported(restored);
    outOfScale_ = reported.outOfScale;
    remember(reported.values);
}

void CameraSession::restoreDefaults(QJsonObject &values)
{
    if (!usable())
        return;
    camera_->RestoreDefaultSettings(values, 0);
    // RestoreDefaultSettings ends with a start.
    streaming_ = true;
    followImageSize();
    const hostvocabulary::Reported reported = hostvocabulary::readReported(values);
    outOfScale_ = reported.outOfScale;
    if (onOpen_ == OnOpen::KnownState) {
        // The switches it was given hold now too.
        settingsfile::Settings requested;
        QString ignored;
        QJsonObject switches;
        for (const hostvocabulary::Entry &e : hostvocabulary::entries())
            if (e.switchIndex >= 0 && values.contains(QLatin1String(e.fileName())))
                switches[QLatin1String(e.fileName())] = values.value(QLatin1String(e.fileName()));
        if (settingsfile::check(switches, &requested, &ignored))
            remember(requested.init);
        remember(reported.values);
        emit valuesChanged();
    }
}

void CameraSession::establishState()
{
    // What the user set before a recovery, or before the open: the settings file's values and
    // every value set since, the later ones winning.
    const QJsonObject remembered = values_;
    if (onOpen_ == OnOpen::KnownState) {
        // The switches are not read back by the interface: the reset sets each of them.
        QJsonObject reset = hostvocabulary::defaultsRequest();
        camera_->RestoreDefaultSettings(reset, 0);
        followImageSize();
        settingsfile::Settings known;
        QString ignored;
        values_ = settingsfile::check(hostvocabulary::defaultsRequest(), &known, &ignored) ? known.init : QJsonObject();
        rememberReported(reset);
    }
    if (hasSettings_) {
        camera_->InitSetting(settings_.init);
        remember(settings_.init);
    }
    // A camera that comes back after a loss has its power-on values: everything set through the
    // session holds again.
    if (!remembered.isEmpty() && !(hasSettings_ && remembered == settings_.init)) {
        camera_->InitSetting(remembered);
        remember(remembered);
    }
    emit valuesChanged();
}

// The camera's defaults may carry another region: the image follows it, as after a return at
// another size.
void CameraSession::followImageSize()
{
    int w = 0, h = 0;
    camera_->GetImageResolution(w, h);
    if (w == width_ && h == height_)
        return;
    width_ = w;
    height_ = h;
    allocateImage(); // without memory for it no image is polled (imageBytes() is 0)
    emit imageSizeChanged(QSize(width_, height_));
}

bool CameraSession::allocateImage()
{
    image_ = QImage();
    buffer_.reset();
    imageBytes_ = 0;
    if (width_ <= 0 || height_ <= 0)
        return false;
    const qint64 bytes = qint64(width_) * height_ * (color_ ? 4 : 1);
    if (!keepImage_) {
        imageBytes_ = bytes;
        return true;
    }
    buffer_.reset(new (std::nothrow) unsigned char[size_t(bytes)]());
    if (!buffer_)
        return false;
    imageBytes_ = bytes;
    // GetImage writes packed rows, so the image wraps the buffer with that stride.
    image_ = QImage(buffer_.get(), width_, height_, width_ * (color_ ? 4 : 1),
                    color_ ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    return true;
}

bool CameraSession::poll()
{
    return usable() && buffer_ && camera_->GetImage(buffer_.get());
}

bool CameraSession::pollInto(unsigned char *dst)
{
    return usable() && imageBytes_ > 0 && dst && camera_->GetImage(dst);
}

int CameraSession::publishedSinceLastCheck()
{
    int published = 0;
    if (camera_)
        camera_->CheckFPS(published);
    return published;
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
    sinceLoss_.start();
    after(kFirstBackoffMs);
}

void CameraSession::after(int ms)
{
    if (driver_)
        driver_->retryAfter(ms);
    else
        QTimer::singleShot(ms, this, &CameraSession::tryRestart);
}

bool CameraSession::recoveryEnded() const
{
    if (recoveryMs_ < 0)
        return attempt_ >= kRestartAttempts;
    return recoveryMs_ > 0 && sinceLoss_.elapsed() >= recoveryMs_;
}

void CameraSession::tryRestart()
{
    if (!camera_ || !recovering_)
        return; // closed or recovered meanwhile
    // While another thread discovers, the restart waits its turn without counting an attempt
    // and without blocking this thread.
    auto list = CameraPlugin::tryLockCameraList();
    if (!list.owns_lock()) {
        after(kListBusyRetryMs);
        return;
    }
    ++attempt_;
    emit reconnectAttempt(attempt_, recoveryMs_ < 0 ? kRestartAttempts : 0);
    const bool restarted = camera_->CameraRestart();
    list.unlock();
    if (restarted) {
        int w = 0, h = 0;
        camera_->GetImageResolution(w, h);
        if (w != width_ || h != height_ || imageBytes_ == 0) {
            width_ = w;
            height_ = h;
            if (!allocateImage()) {
                camera_->CameraLost();
                emit gone();
                return;
            }
            emit imageSizeChanged(QSize(width_, height_));
        }
        recovering_ = false;
        establishState();
        streaming_ = true;
        emit recovered(attempt_);
        return;
    }
    camera_->CameraLost();
    if (recoveryEnded()) {
        emit gone();
        return;
    }
    int backoff = qMin(kMaxBackoffMs, kFirstBackoffMs << qMin(attempt_, 5));
    if (recoveryMs_ > 0) // the last attempt falls when the time runs out, not a back-off later
        backoff = int(qBound<qint64>(1, recoveryMs_ - sinceLoss_.elapsed(), backoff));
    after(backoff);
}
