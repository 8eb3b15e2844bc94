// A camera session on a thread of its own.
#include "sessionthread.h"

#include "cameraselection.h"

#include <QFileInfo>

#include <pthread.h>

#include <chrono>
#include <future>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;
// How often a waiting host's camera is polled, as camhost polls it.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// The plug-in's grab loop pauses 50 ms after each frame it publishes, and a poll finds a frame
// within kPollInterval of its publication: after a delivery, polls start again only after this
// time, with no later frame, instead of waking ten times for nothing (each timed wake costs tens
// of microseconds of CPU on some machines).
constexpr auto kQuietAfterFrame = std::chrono::milliseconds(40);
// Named for people reading top and for the benchmarks' thread accounts (15 characters at most).
constexpr char kThreadName[] = "do3think-camera";

// The plug-ins loaded in this process, one per path, kept to the end of the process as Qt keeps
// the library; and the SDK the first of them was loaded with, which every later one shares.
struct Loaded {
    std::mutex lock;
    std::map<QString, const CameraPlugin *> plugins;
    bool sdkChosen = false;
    QString sdk; // empty: the one the library path gives
};

Loaded &loaded()
{
    static Loaded *l = new Loaded; // never destroyed: cameras may close from static destructors
    return *l;
}

const CameraPlugin *loadPlugin(const QString &pluginPath, const QString &sdkPath, const QString &sdkChoice,
                               QString *error)
{
    Loaded &l = loaded();
    std::lock_guard<std::mutex> locker(l.lock);
    const QString sdk = sdkPath.isEmpty() ? QString() : QFileInfo(sdkPath).canonicalFilePath();
    if (!sdkPath.isEmpty() && sdk.isEmpty()) {
        *error = QStringLiteral("cannot load the SDK %1: no such file").arg(sdkPath);
        return nullptr;
    }
    if (l.sdkChosen && sdk != l.sdk) {
        *error = QStringLiteral("this process already uses %1; every camera in one process uses the same libdvp.so")
                     .arg(l.sdk.isEmpty() ? QStringLiteral("the libdvp.so on the library path") : l.sdk);
        return nullptr;
    }
    if (!l.sdkChosen && !sdk.isEmpty() && !CameraPlugin::loadSdk(sdk, error))
        return nullptr;
    l.sdkChosen = true;
    l.sdk = sdk;
    const QString key = QFileInfo(pluginPath).absoluteFilePath();
    auto it = l.plugins.find(key);
    if (it != l.plugins.end())
        return it->second;
    auto plugin = std::make_unique<CameraPlugin>(pluginPath);
    if (!plugin->isLoaded()) {
        *error = plugin->explanation(sdkChoice);
        return nullptr;
    }
    return l.plugins[key] = plugin.release();
}

} // namespace

class SessionThread::Worker : public CameraSession::Driver
{
public:
    explicit Worker(Listener listener) : listener_(std::move(listener)), thread_([this] { run(); }) {}

    ~Worker() override
    {
        call([this] { session_.reset(); });
        {
            std::lock_guard<std::mutex> locker(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Runs `task` on the session's thread and waits for its result.
    template <class Task>
    auto call(Task task) -> decltype(task())
    {
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto result = packaged.get_future();
        post([&packaged] { packaged(); });
        return result.get();
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }

    bool open(const Options &o, QString *error, Failure *failure)
    {
        return call([&] {
            const CameraPlugin *plugin = loadPlugin(o.pluginPath, o.sdkPath, o.sdkChoice, error);
            *failure = Failure::Load;
            if (!plugin)
                return false;
            _cameraInfo record;
            *failure = Failure::NoSuchCamera;
            const QVector<_cameraInfo> cameras = plugin->camerasListing(o.index < 0 ? o.camera : QString());
            if (!cameraselection::select(cameras, o.camera, o.index, &record, error))
                return false;
            *failure = Failure::Open;
            restore_ = o.settings.restore;
            auto session = std::make_unique<CameraSession>(*plugin, record, o.color, o.reconnect);
            {
                std::lock_guard<std::mutex> locker(lock_);
                name_ = session->name();
            }
            session->setDriver(this);
            session->keepImage(false); // the hosts' own memory takes every image
            session->setRecoveryTime(o.recoveryMs);
            if (o.hasSettings)
                session->setSettings(o.settings);
            for (const auto &apply : pendingValues_)
                apply(*session);
            pendingValues_.clear();
            QObject::connect(session.get(), &CameraSession::lost, [this] { tell({Event::Lost, name_, 0, QSize()}); });
            QObject::connect(session.get(), &CameraSession::recovered, [this](int attempts) {
                {
                    std::lock_guard<std::mutex> locker(lock_);
                    takeSize();
                    ++counts_.reconnections;
                }
                tell({Event::Back, name_, attempts, QSize(width_, height_)});
                done_.notify_all();
            });
            QObject::connect(session.get(), &CameraSession::gone, [this] {
                // Told before a wait can end on it: a host that reads its events once a wait
                // has ended finds this one among them.
                tell({Event::Gone, name_, 0, QSize()});
                {
                    std::lock_guard<std::mutex> locker(lock_);
                    gone_ = true;
                }
                done_.notify_all();
            });
            if (!session->open(error))
                return false;
            *failure = Failure::None;
            std::lock_guard<std::mutex> locker(lock_);
            session_ = std::move(session);
            gone_ = false;
            takeSize();
            return true;
        });
    }

    void close()
    {
        call([this] {
            session_.reset();
            std::lock_guard<std::mutex> locker(lock_);
            gone_ = true;
        });
        done_.notify_all();
    }

    // Runs `apply` on the session, now if it is open, else when it opens.
    void withSession(std::function<void(CameraSession &)> apply)
    {
        post([this, apply = std::move(apply)] {
            if (session_)
                apply(*session_);
            else
                pendingValues_.push_back(apply);
        });
    }

    QJsonObject restoreDefaults(QStringList *outOfScale)
    {
        return call([this, outOfScale] {
            QJsonObject values = restore_;
            if (!session_)
                return QJsonObject();
            session_->restoreDefaults(values);
            for (const QString &problem : session_->outOfScale()) {
                values.remove(problem.section(' ', 0, 0));
                if (outOfScale)
                    *outOfScale << problem;
            }
            return values;
        });
    }

    Wait nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs)
    {
        std::unique_lock<std::mutex> locker(lock_);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        request_ = Request{dst, bytes, false, Wait::TimedOut};
        wake_.notify_all();
        const auto settled = [&] { return request_.done || interrupted_ || gone_; };
        if (timeoutMs < 0)
            done_.wait(locker, settled);
        else
            done_.wait_until(locker, deadline, settled);
        // The worker may be writing into dst right now: it is the caller's again only once the
        // request is withdrawn and no poll runs.
        const Request finished = request_;
        request_ = Request();
        done_.wait(locker, [&] { return !polling_; });
        if (finished.done)
            return finished.result;
        if (interrupted_)
            return Wait::Interrupted;
        if (gone_)
            return Wait::Ended;
        return Wait::TimedOut;
    }

    void interrupt(bool on)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            interrupted_ = on;
        }
        done_.notify_all();
    }

    // The driver's side, from the session.
    void lossReported() override
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            lossReported_ = true;
        }
        wake_.notify_all();
    }

    void retryAfter(int ms) override
    {
        std::lock_guard<std::mutex> locker(lock_);
        retryAt_ = Clock::now() + std::chrono::milliseconds(ms);
        retryDue_ = true;
    }

    mutable std::mutex lock_;
    std::condition_variable wake_; // the session's thread: a task, a loss, a request, the end
    std::condition_variable done_; // the waiting hosts: a frame, a poll ended, the end
    Counts counts_;
    int width_ = 0, height_ = 0;
    qint64 imageBytes_ = 0;
    QString name_;
    bool gone_ = true; // no camera to wait for: not yet open, closed, or lost for good

private:
    struct Request {
        unsigned char *dst = nullptr;
        qint64 bytes = 0;
        bool done = false;
        Wait result = Wait::TimedOut;
    };

    void tell(const Event &event)
    {
        if (listener_)
            listener_(event);
    }

    // Under lock_.
    void takeSize()
    {
        width_ = session_ ? session_->width() : 0;
        height_ = session_ ? session_->height() : 0;
        imageBytes_ = session_ ? session_->imageBytes() : 0;
    }

    void run()
    {
        pthread_setname_np(pthread_self(), kThreadName);
        std::unique_lock<std::mutex> locker(lock_);
        for (;;) {
            if (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                locker.unlock();
                task();
                locker.lock();
                continue;
            }
            if (quit_)
                return;
            if (lossReported_) {
                lossReported_ = false;
                locker.unlock();
                if (session_)
                    session_->handleLoss();
                locker.lock();
                continue;
            }
            if (retryDue_ && Clock::now() >= retryAt_) {
                retryDue_ = false;
                locker.unlock();
                if (session_)
                    session_->retry();
                locker.lock();
                continue;
            }
            const bool waiting = request_.dst && !request_.done && session_ && session_->usable();
            if (waiting && Clock::now() < quietUntil_) {
                wake_.wait_until(locker, retryDue_ ? std::min(quietUntil_, retryAt_) : quietUntil_);
                continue;
            }
            if (waiting)
                poll(locker);
            if (waiting)
                wake_.wait_for(locker, kPollInterval);
            else if (retryDue_)
                wake_.wait_until(locker, retryAt_);
            else
                wake_.wait(locker);
        }
    }

    // Under lock_, which it lets go while the plug-in writes into the host's memory.
    void poll(std::unique_lock<std::mutex> &locker)
    {
        if (request_.bytes != session_->imageBytes()) {
            request_.done = true;
            request_.result = Wait::Resized;
            done_.notify_all();
            return;
        }
        unsigned char *dst = request_.dst;
        polling_ = true;
        locker.unlock();
        const bool fresh = session_->pollInto(dst);
        const int published = session_->publishedSinceLastCheck();
        locker.lock();
        polling_ = false;
        counts_.published += published;
        const bool withdrawn = request_.dst != dst; // its host waits for this poll to end
        if (fresh)
            quietUntil_ = Clock::now() + kQuietAfterFrame;
        if (fresh && !withdrawn) {
            ++counts_.delivered;
            request_.done = true;
            request_.result = Wait::Frame;
        }
        // Most polls find nothing: the host sleeps on through them.
        if (withdrawn || request_.done)
            done_.notify_all();
    }

    Listener listener_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    bool lossReported_ = false;
    bool retryDue_ = false;
    Clock::time_point retryAt_;
    Request request_;
    bool polling_ = false;
    Clock::time_point quietUntil_;
    bool interrupted_ = false;
    // Owned and used on the session's thread only.
    std::unique_ptr<CameraSession> session_;
    std::vector<std::function<void(CameraSession &)>> pendingValues_;
    QJsonObject restore_; // the settings' keys a reset reads
    std::thread thread_; // last: it starts once the rest is made
};

SessionThread::SessionThread(Listener listener) : worker_(std::make_unique<Worker>(std::move(listener))) {}

SessionThread::~SessionThread() = default;

bool SessionThread::open(const Options &options, QString *error, Failure *failure)
{
    Failure ignored;
    return worker_->open(options, error, failure ? failure : &ignored);
}

bool SessionThread::discover(const Options &options, QVector<_cameraInfo> *cameras, QString *error)
{
    const CameraPlugin *plugin = loadPlugin(options.pluginPath, options.sdkPath, options.sdkChoice, error);
    if (!plugin)
        return false;
    *cameras = plugin->findCameras();
    return true;
}

void SessionThread::close()
{
    worker_->close();
}

QSize SessionThread::size() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return QSize(worker_->width_, worker_->height_);
}

qint64 SessionThread::imageBytes() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->imageBytes_;
}

QString SessionThread::cameraName() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->name_;
}

SessionThread::Wait SessionThread::nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs)
{
    return worker_->nextFrame(dst, bytes, timeoutMs);
}

void SessionThread::interrupt()
{
    worker_->interrupt(true);
}

void SessionThread::resume()
{
    worker_->interrupt(false);
}

void SessionThread::set(CameraSession::Parameter parameter, int value)
{
    worker_->withSession([parameter, value](CameraSession &s) { s.set(parameter, value); });
}

void SessionThread::set(CameraSession::Switch which, bool on)
{
    worker_->withSession([which, on](CameraSession &s) { s.set(which, on); });
}

QJsonObject SessionThread::restoreDefaults(QStringList *outOfScale)
{
    return worker_->restoreDefaults(outOfScale);
}

SessionThread::Counts SessionThread::counts() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->counts_;
}

bool SessionThread::lostForGood() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->gone_;
}
