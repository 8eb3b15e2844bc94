// The hosts' camera session: its thread, its one poll of GetImage, and recovery.
#include "camerasession.h"

#include "cameraplugin.h"
#include "cameraselection.h"
#include "hostmessages.h"
#include "pluginlog.h"
#include "pollpace.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace {

using Clock = pollpace::Clock;
using pollpace::Pace;

constexpr int kFirstBackoffMs = 250;
constexpr int kMaxBackoffMs = 4000;
constexpr int kListBusyRetryMs = 50;
// Named for people reading top and for the benchmarks' thread accounts (15 characters at most).
constexpr char kThreadName[] = "do3think-camera";

// The cameras this process's sessions have open, by name: when the SDK refuses an open because
// the camera is in use, a host can then say whether it is this process that holds it.
std::mutex g_heldLock;
QStringList g_held;

bool heldHere(const QString &name)
{
    std::lock_guard<std::mutex> locker(g_heldLock);
    return g_held.contains(name);
}

// The plug-in's line for an open the SDK refused with DVP_STATUS_BUSY: the camera is in use.
bool saysInUse(const QStringList &lines)
{
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("open Do3think fail, error is :")) && line.trimmed().endsWith(QLatin1String(": -7")))
            return true;
    return false;
}

// The plug-in's line for a reset that ended with the camera closed rather than started: the
// defaults' image does not fit the buffers.
bool saysClosedAtReset(const QStringList &lines)
{
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("restore default settings fail")))
            return true;
    return false;
}

} // namespace

class CameraSession::Worker
{
public:
    explicit Worker(Listener listener) : listener_(std::move(listener)), thread_([this] { run(); }) {}

    ~Worker()
    {
        call([this] { closeCamera(); });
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

    // --- the host's side, from any thread ---------------------------------------------------

    bool open(const Options &o, QString *error, Failure *failure)
    {
        return call([&] { return openCamera(o, error, failure); });
    }

    void close()
    {
        call([this] { closeCamera(); });
        done_.notify_all();
    }

    // The waiting host's own thread makes the poll: it sleeps until the poll is due, then has
    // GetImage write into its memory. A frame then costs one wake, the host's, and the session's
    // thread sleeps through the stream. The camera still takes one call at a time: a host polls
    // only while the session's thread makes no call, and that thread waits for a poll to end.
    // Hosts waiting together are served in the order they came: only the one that has waited
    // longest polls, so that each image goes to the longest wait and none starves.
    // `waitingSince` orders the hosts: a host that waits in slices keeps its place by it.
    Wait nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs, std::optional<Clock::time_point> waitingSince)
    {
        std::unique_lock<std::mutex> locker(lock_);
        const auto since = Clock::now();
        const auto deadline = since + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        const Waiter me{waitingSince.value_or(since), nextTicket_++};
        waiters_.insert(std::upper_bound(waiters_.begin(), waiters_.end(), me), me);
        // Runs before `locker` lets go: the next in line is woken when the first leaves.
        struct Leave {
            Worker &w;
            Waiter me;
            ~Leave()
            {
                const bool wasFirst = w.waiters_.front() == me;
                w.waiters_.erase(std::find(w.waiters_.begin(), w.waiters_.end(), me));
                if (wasFirst && !w.waiters_.empty())
                    w.done_.notify_all();
            }
        } leave{*this, me};
        for (;;) {
            if (interrupted_)
                return Wait::Interrupted;
            if (gone_)
                return Wait::Ended;
            // The sink takes every image: a host waits only for the end.
            const bool live = !sink_ && open_ && !recovering_ && streaming_ && !sessionCalling_;
            if (live && bytes != imageBytes_)
                return Wait::Resized;
            const bool mayPoll = live && !polling_ && waiters_.front() == me;
            const auto now = Clock::now();
            if (mayPoll && now >= pollAt_) {
                // A host that came after its frame was due says nothing of when that frame came.
                if (poll(locker, dst, now, since <= pollAt_))
                    return Wait::Frame;
                continue;
            }
            if (timeoutMs >= 0 && now >= deadline)
                return Wait::TimedOut;
            ++hostsWaiting_;
            if (mayPoll)
                done_.wait_until(locker, timeoutMs >= 0 ? std::min(pollAt_, deadline) : pollAt_);
            else if (timeoutMs >= 0)
                done_.wait_until(locker, deadline);
            else
                done_.wait(locker);
            --hostsWaiting_;
        }
    }

    void interrupt(bool on)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            interrupted_ = on;
        }
        done_.notify_all();
    }

    // --- shared with the host, under lock_ --------------------------------------------------

    mutable std::mutex lock_;
    std::condition_variable wake_; // the session's thread: a task, a loss, a poll ended, the end
    std::condition_variable done_; // the waiting hosts: the camera's state, a poll ended, the end
    Counts counts_;
    int width_ = 0, height_ = 0;
    qint64 imageBytes_ = 0;
    bool color_ = true;
    QString name_;
    bool gone_ = true; // no camera to wait for: not yet open, closed, or lost for good
    bool open_ = false, recovering_ = false, streaming_ = false;
    QJsonObject requested_; // what the user set, in InitSetting's names
    QJsonObject reported_;  // what the last reset reported, in InitSetting's names
    FrameSink sink_;

    // --- the session's thread ---------------------------------------------------------------

    bool startCamera()
    {
        if (!camera_ || recovering())
            return false;
        const bool started = camera_->CameraStart();
        {
            std::lock_guard<std::mutex> locker(lock_);
            pace_.reset(); // a stream started anew has a phase of its own
        }
        setStreaming(started);
        return started;
    }

    void stopCamera()
    {
        if (!camera_ || recovering())
            return;
        camera_->CameraStop();
        setStreaming(false);
    }

    // One door for every value: remembered as what the user set, and applied through
    // InitSetting, the route the settings file takes too.
    // On the host's thread: remembered at once, so that a read that follows sees it.
    void remember(const hostvocabulary::Entry &e, const QJsonValue &value)
    {
        std::lock_guard<std::mutex> locker(lock_);
        requested_[QLatin1String(e.initName)] = value;
    }
    // On the session's thread, after remember().
    void apply(const hostvocabulary::Entry &e, const QJsonValue &value)
    {
        QJsonObject one;
        one[QLatin1String(e.initName)] = value;
        if (camera_ && !recovering())
            camera_->InitSetting(one);
        tell(event(Event::Values));
    }

    void applySettings(const settingsfile::Settings &settings)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            for (auto it = settings.init.constBegin(); it != settings.init.constEnd(); ++it)
                requested_[it.key()] = it.value();
        }
        if (camera_ && !recovering())
            camera_->InitSetting(settings.init);
        tell(event(Event::Values));
    }

    QJsonObject restoreDefaults(const QJsonObject &request, QStringList *outOfScale)
    {
        if (!camera_ || recovering())
            return QJsonObject();
        QJsonObject values = request;
        QString reason;
        if (!resetCamera(values, &reason)) {
            closedByPlugin(reason);
            return QJsonObject();
        }
        setStreaming(true); // RestoreDefaultSettings ends with a start
        followImageSize();
        const hostvocabulary::Reported reported = hostvocabulary::readReported(values);
        for (const QString &problem : reported.outOfScale) {
            values.remove(problem.section(' ', 0, 0));
            if (outOfScale)
                *outOfScale << problem;
        }
        // The switches it was given hold now; the parameters are the camera's defaults.
        const QJsonObject switches = switchesOf(request);
        {
            std::lock_guard<std::mutex> locker(lock_);
            requested_ = switches;
            reported_ = reported.values;
            for (auto it = switches.constBegin(); it != switches.constEnd(); ++it)
                reported_[it.key()] = it.value();
        }
        tell(event(Event::Values));
        return values;
    }

private:
    // RestoreDefaultSettings, which ends with a start, or with the camera closed when the
    // plug-in has no buffers for the image of the defaults: then false, with its words.
    bool resetCamera(QJsonObject &values, QString *reason)
    {
        PluginLogCapture log;
        camera_->RestoreDefaultSettings(values, 0);
        if (!saysClosedAtReset(log.lines()))
            return true;
        *reason = log.lines().join(QStringLiteral("; "));
        return false;
    }

    // Told before the waits end on it, as a loss for good is.
    void closedByPlugin(const QString &reason)
    {
        Event closed = event(Event::Closed);
        closed.reason = reason;
        tell(closed);
        closeCamera();
        done_.notify_all();
    }

    bool recovering() const
    {
        std::lock_guard<std::mutex> locker(lock_);
        return recovering_;
    }

    void setStreaming(bool on)
    {
        std::lock_guard<std::mutex> locker(lock_);
        streaming_ = on;
    }

    void tell(const Event &e)
    {
        if (listener_)
            listener_(e);
    }

    Event event(Event::Kind kind) const
    {
        Event e;
        e.kind = kind;
        e.camera = name_;
        return e;
    }

    // The switches of a request RestoreDefaultSettings reads, in InitSetting's names.
    static QJsonObject switchesOf(const QJsonObject &request)
    {
        QJsonObject switches;
        for (const hostvocabulary::Entry &e : hostvocabulary::entries())
            if (e.isSwitch() && request.contains(QLatin1String(e.fileName())))
                switches[QLatin1String(e.fileName())] = request.value(QLatin1String(e.fileName()));
        settingsfile::Settings checked;
        QString ignored;
        return settingsfile::check(switches, &checked, &ignored) ? checked.init : QJsonObject();
    }

    bool openCamera(const Options &o, QString *error, Failure *failure)
    {
        *failure = Failure::Load;
        if (camera_) {
            *error = QStringLiteral("camera %1 is open already").arg(name_);
            return false;
        }
        const CameraPlugin *plugin = pluginloader::load(o.plugin, error);
        if (!plugin)
            return false;
        _cameraInfo record = o.record;
        *failure = Failure::NoSuchCamera;
        if (!o.hasRecord
            && !cameraselection::select(plugin->camerasListing(o.index < 0 ? o.camera : QString()), o.camera, o.index,
                                        &record, error))
            return false;
        *failure = Failure::Open;
        std::unique_ptr<CameraInterface> camera = plugin->createCamera(record);
        const QString name = recordName(record);
        if (!camera) {
            *error = QStringLiteral("camera %1: the plug-in made no camera object").arg(name);
            return false;
        }
        // The plug-in emits on the SDK's thread; the recovery runs on this one.
        QObject::connect(camera.get(), &CameraInterface::sigCameraLost, [this] {
            {
                std::lock_guard<std::mutex> locker(lock_);
                lossReported_ = true;
            }
            wake_.notify_all();
        });
        camera->SetColor(o.color);
        if (!openWithReason(camera.get(), name, error))
            return false;
        int width = 0, height = 0;
        camera->GetImageResolution(width, height);
        options_ = o;
        camera_ = std::move(camera);
        {
            std::lock_guard<std::mutex> locker(g_heldLock);
            g_held << name;
        }
        heldName_ = name;
        {
            std::lock_guard<std::mutex> locker(lock_);
            name_ = name;
            color_ = o.color;
            open_ = true;
            // What was set before the open wins over the settings file.
            QJsonObject requested = o.hasSettings ? o.settings.init : QJsonObject();
            for (auto it = requested_.constBegin(); it != requested_.constEnd(); ++it)
                requested[it.key()] = it.value();
            requested_ = requested;
        }
        if (!takeSize(width, height)) {
            *error = QStringLiteral("camera %1: no memory for an image of %2x%3 (%4 bytes)")
                         .arg(name).arg(width).arg(height).arg(qint64(width) * height * (o.color ? 4 : 1));
            closeCamera();
            return false;
        }
        QString reason;
        if (!establishState(&reason)) {
            *error = hostmessages::closedAtReset(name, reason);
            closeCamera();
            return false;
        }
        if (!o.start) {
            // A reset to the known state ends with a start: the camera is stopped again.
            camera_->CameraStop();
            setStreaming(false);
        } else if (!camera_->CameraStart()) {
            *error = QStringLiteral("camera %1: start refused after a successful open").arg(name);
            closeCamera();
            return false;
        } else {
            setStreaming(true);
        }
        *failure = Failure::None;
        std::lock_guard<std::mutex> locker(lock_);
        gone_ = false;
        return true;
    }

    // CameraOpen, with the plug-in's log lines of it in the error when it fails.
    static bool openWithReason(CameraInterface *camera, const QString &name, QString *error)
    {
        PluginLogCapture log;
        bool opened;
        {
            const auto list = CameraPlugin::lockCameraList();
            opened = camera->CameraOpen();
        }
        if (!opened && saysInUse(log.lines()))
            *error = QStringLiteral("camera %1: open failed: the camera is already in use%2; the plug-in says: %3")
                         .arg(name,
                              heldHere(name) ? QStringLiteral(" by this process (close it there first)") : QString(),
                              log.lines().join("; "));
        else if (!opened)
            *error = log.lines().isEmpty()
                         ? QStringLiteral("camera %1: open failed").arg(name)
                         : QStringLiteral("camera %1: open failed; the plug-in says: %2").arg(name, log.lines().join("; "));
        return opened;
    }

    void closeCamera()
    {
        if (camera_) {
            camera_->CameraStop();
            camera_->CameraClose();
            camera_.reset();
        }
        if (!heldName_.isEmpty()) {
            std::lock_guard<std::mutex> locker(g_heldLock);
            g_held.removeOne(heldName_);
            heldName_.clear();
        }
        std::lock_guard<std::mutex> locker(lock_);
        open_ = recovering_ = streaming_ = false;
        gone_ = true;
        retryDue_ = false;
        lossReported_ = false;
    }

    // The image's size now; the sink's image is made anew for it. False without memory.
    bool takeSize(int width, int height)
    {
        const qint64 bytes = width > 0 && height > 0 ? qint64(width) * height * (options_.color ? 4 : 1) : 0;
        image_ = QImage();
        buffer_.reset();
        if (bytes > 0 && sink_) {
            buffer_.reset(new (std::nothrow) unsigned char[size_t(bytes)]());
            if (buffer_) // GetImage writes packed rows, so the image wraps the buffer with that stride
                image_ = QImage(buffer_.get(), width, height, width * (options_.color ? 4 : 1),
                                options_.color ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
        }
        std::lock_guard<std::mutex> locker(lock_);
        width_ = width;
        height_ = height;
        imageBytes_ = bytes;
        return bytes > 0 && (!sink_ || buffer_);
    }

    // A camera's defaults may carry another region: after a reset the image follows it, as
    // after a return at another size, and a host waiting with a buffer of the old size is told
    // Resized.
    void followImageSize()
    {
        int w = 0, h = 0;
        camera_->GetImageResolution(w, h);
        {
            std::lock_guard<std::mutex> locker(lock_);
            if (w == width_ && h == height_)
                return;
        }
        takeSize(w, h); // without memory for it no image is delivered (imageBytes() is 0)
    }

    // After an open or a recovery: the known state if asked for, then what the user set. False,
    // with the plug-in's words, when the reset closed the camera.
    bool establishState(QString *reason)
    {
        if (options_.onOpen == OnOpen::KnownState) {
            // The switches are not read back by the interface: the reset sets each of them.
            QJsonObject reset = hostvocabulary::defaultsRequest();
            if (!resetCamera(reset, reason))
                return false;
            followImageSize();
            QJsonObject known = switchesOf(hostvocabulary::defaultsRequest());
            const hostvocabulary::Reported reported = hostvocabulary::readReported(reset);
            for (auto it = reported.values.constBegin(); it != reported.values.constEnd(); ++it)
                known[it.key()] = it.value();
            std::lock_guard<std::mutex> locker(lock_);
            reported_ = known;
        }
        QJsonObject requested;
        {
            std::lock_guard<std::mutex> locker(lock_);
            requested = requested_;
        }
        if (!requested.isEmpty())
            camera_->InitSetting(requested);
        tell(event(Event::Values));
        return true;
    }

    void onLost()
    {
        if (!camera_ || recovering())
            return;
        {
            std::lock_guard<std::mutex> locker(lock_);
            recovering_ = true;
            streaming_ = false;
            ++counts_.losses;
            pace_.reset();
        }
        tell(event(Event::Lost));
        camera_->CameraLost();
        if (!options_.reconnect) {
            endRecovery();
            return;
        }
        attempt_ = 0;
        sinceLoss_ = Clock::now();
        after(kFirstBackoffMs);
    }

    // Told before a wait can end on it: a host that reads its events once a wait has ended
    // finds this one among them.
    void endRecovery()
    {
        tell(event(Event::Gone));
        {
            std::lock_guard<std::mutex> locker(lock_);
            gone_ = true;
        }
        done_.notify_all();
    }

    void after(int ms)
    {
        std::lock_guard<std::mutex> locker(lock_);
        retryAt_ = Clock::now() + std::chrono::milliseconds(ms);
        retryDue_ = true;
    }

    bool recoveryEnded() const
    {
        if (options_.recoveryMs < 0)
            return attempt_ >= kRestartAttempts;
        return options_.recoveryMs > 0 && Clock::now() - sinceLoss_ >= std::chrono::milliseconds(options_.recoveryMs);
    }

    void tryRestart()
    {
        if (!camera_ || !recovering())
            return; // closed meanwhile
        // While another thread discovers, the restart waits its turn without counting an attempt
        // and without blocking this thread.
        auto list = CameraPlugin::tryLockCameraList();
        if (!list.owns_lock()) {
            after(kListBusyRetryMs);
            return;
        }
        ++attempt_;
        {
            Event attempt = event(Event::Attempt);
            attempt.attempts = attempt_;
            attempt.of = options_.recoveryMs < 0 ? kRestartAttempts : 0;
            tell(attempt);
        }
        const bool restarted = camera_->CameraRestart();
        list.unlock();
        if (restarted) {
            int w = 0, h = 0;
            camera_->GetImageResolution(w, h);
            bool resized;
            {
                std::lock_guard<std::mutex> locker(lock_);
                resized = w != width_ || h != height_;
            }
            if ((resized || imageBytes() == 0) && !takeSize(w, h)) {
                camera_->CameraLost();
                endRecovery();
                return;
            }
            {
                std::lock_guard<std::mutex> locker(lock_);
                recovering_ = false;
            }
            QString reason;
            if (!establishState(&reason)) {
                closedByPlugin(reason);
                return;
            }
            {
                std::lock_guard<std::mutex> locker(lock_);
                streaming_ = true;
                ++counts_.reconnections;
            }
            Event back = event(Event::Back);
            back.attempts = attempt_;
            back.size = QSize(w, h);
            back.resized = resized;
            tell(back);
            done_.notify_all();
            return;
        }
        camera_->CameraLost();
        if (recoveryEnded()) {
            endRecovery();
            return;
        }
        int backoff = qMin(kMaxBackoffMs, kFirstBackoffMs << qMin(attempt_, 5));
        if (options_.recoveryMs > 0) { // the last attempt falls when the time runs out, not a back-off later
            const qint64 left = options_.recoveryMs
                                - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sinceLoss_).count();
            backoff = int(qBound<qint64>(1, left, backoff));
        }
        after(backoff);
    }

    qint64 imageBytes() const
    {
        std::lock_guard<std::mutex> locker(lock_);
        return imageBytes_;
    }

    // Under lock_: whether the camera gives frames now.
    bool delivering() const { return camera_ && !recovering_ && streaming_; }

    // Under lock_, which it lets go while `action` calls the plug-in; no host polls meanwhile.
    template <class Action>
    void calling(std::unique_lock<std::mutex> &locker, Action action)
    {
        sessionCalling_ = true;
        locker.unlock();
        action();
        locker.lock();
        sessionCalling_ = false;
        // What the action changed (a size, the stream, the end) decides how a host waits.
        if (hostsWaiting_ > 0)
            done_.notify_all();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), kThreadName);
        std::unique_lock<std::mutex> locker(lock_);
        for (;;) {
            const auto now = Clock::now();
            const bool retryNow = retryDue_ && now >= retryAt_;
            if ((!tasks_.empty() || lossReported_ || retryNow) && polling_) {
                // A host's poll is under way: the camera is this thread's once it ends.
                sessionWaits_ = true;
                wake_.wait(locker, [this] { return !polling_; });
                sessionWaits_ = false;
                continue;
            }
            if (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                calling(locker, task);
                continue;
            }
            if (quit_)
                return;
            if (lossReported_) {
                lossReported_ = false;
                calling(locker, [this] { onLost(); });
                continue;
            }
            if (retryNow) {
                retryDue_ = false;
                calling(locker, [this] { tryRestart(); });
                continue;
            }
            if (sink_ && delivering()) {
                if (now >= pollAt_) {
                    if (poll(locker, buffer_.get(), now, true)) {
                        locker.unlock();
                        sink_(image_);
                        locker.lock();
                    }
                    continue;
                }
                wake_.wait_until(locker, retryDue_ ? std::min(pollAt_, retryAt_) : pollAt_);
                continue;
            }
            if (retryDue_)
                wake_.wait_until(locker, retryAt_);
            else
                wake_.wait(locker);
        }
    }

    // Under lock_, which it lets go while the plug-in writes into `dst`; on the session's thread
    // for the sink, on a waiting host's for nextFrame(). `aligned`: the poll came when it was due,
    // so that a frame it finds tells the pace. True when a new image was written.
    bool poll(std::unique_lock<std::mutex> &locker, unsigned char *dst, Clock::time_point now, bool aligned)
    {
        CameraInterface *const camera = camera_.get();
        polling_ = true;
        locker.unlock();
        const bool fresh = dst && camera->GetImage(dst);
        int published = 0;
        camera->CheckFPS(published);
        const auto after = Clock::now();
        locker.lock();
        polling_ = false;
        counts_.published += published;
        pace_.published(published);
        if (fresh)
            ++counts_.delivered;
        pollAt_ = pace_.polled(fresh, now, after, aligned);
        if (sessionWaits_)
            wake_.notify_all();
        return fresh;
    }

    Listener listener_;
    // Under lock_.
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    bool lossReported_ = false;
    bool retryDue_ = false;
    Clock::time_point retryAt_;
    bool polling_ = false;        // a poll is under way, the plug-in writing an image
    bool sessionCalling_ = false; // the session's thread calls the plug-in
    bool sessionWaits_ = false;   // the session's thread waits for a poll to end
    int hostsWaiting_ = 0;        // hosts asleep in nextFrame()
    // A host in nextFrame(): since when it waits, and a number for hosts that came at once.
    struct Waiter {
        Clock::time_point since;
        quint64 ticket;
        bool operator<(const Waiter &o) const { return since < o.since || (since == o.since && ticket < o.ticket); }
        bool operator==(const Waiter &o) const { return ticket == o.ticket; }
    };
    std::deque<Waiter> waiters_; // longest waiting first
    quint64 nextTicket_ = 0;
    bool interrupted_ = false;
    Pace pace_;
    Clock::time_point pollAt_;
    // The session's thread's own, but camera_ is also a host's while it polls: the two never
    // call the plug-in at once (calling(), poll()).
    Options options_;
    std::unique_ptr<CameraInterface> camera_;
    QString heldName_; // this session's entry among the cameras the process holds open
    std::unique_ptr<unsigned char[]> buffer_; // the sink's image
    QImage image_;
    int attempt_ = 0;
    Clock::time_point sinceLoss_;
    std::thread thread_; // last: it starts once the rest is made
};

CameraSession::CameraSession(Listener listener) : worker_(std::make_unique<Worker>(std::move(listener))) {}

CameraSession::~CameraSession() = default;

void CameraSession::setFrameSink(FrameSink sink)
{
    worker_->call([this, &sink] {
        std::lock_guard<std::mutex> locker(worker_->lock_);
        worker_->sink_ = std::move(sink);
    });
}

bool CameraSession::open(const Options &options, QString *error, Failure *failure)
{
    Failure ignored;
    return worker_->open(options, error, failure ? failure : &ignored);
}

bool CameraSession::discover(const pluginloader::Choice &choice, QVector<_cameraInfo> *cameras, QString *error)
{
    bool ok = false;
    std::thread discovery([&] {
        const CameraPlugin *plugin = pluginloader::load(choice, error);
        ok = plugin != nullptr;
        if (plugin)
            *cameras = plugin->findCameras();
    });
    discovery.join();
    return ok;
}

bool CameraSession::probeSize(const pluginloader::Choice &choice, const _cameraInfo &record, QSize *size,
                              QString *error)
{
    CameraSession session;
    Options o;
    o.plugin = choice;
    o.hasRecord = true;
    o.record = record;
    o.start = false;
    if (!session.open(o, error))
        return false;
    *size = session.size();
    return true;
}

void CameraSession::close()
{
    worker_->close();
}

bool CameraSession::isOpen() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->open_;
}

bool CameraSession::usable() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->open_ && !worker_->recovering_;
}

bool CameraSession::recovering() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->recovering_;
}

bool CameraSession::streaming() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->streaming_;
}

bool CameraSession::start()
{
    return worker_->call([this] { return worker_->startCamera(); });
}

void CameraSession::stop()
{
    worker_->call([this] { worker_->stopCamera(); });
}

QSize CameraSession::size() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return QSize(worker_->width_, worker_->height_);
}

qint64 CameraSession::imageBytes() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->imageBytes_;
}

bool CameraSession::color() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->color_;
}

QString CameraSession::cameraName() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->name_;
}

CameraSession::Wait CameraSession::nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs)
{
    return worker_->nextFrame(dst, bytes, timeoutMs, std::nullopt);
}

CameraSession::Wait CameraSession::nextFrame(unsigned char *dst, qint64 bytes, int timeoutMs,
                                             std::chrono::steady_clock::time_point waitingSince)
{
    return worker_->nextFrame(dst, bytes, timeoutMs, waitingSince);
}

void CameraSession::interrupt()
{
    worker_->interrupt(true);
}

void CameraSession::resume()
{
    worker_->interrupt(false);
}

void CameraSession::set(const hostvocabulary::Entry &e, int value)
{
    if (!e.isParameter() && !e.isSwitch())
        return; // nothing of the camera's to set
    const QJsonValue v = e.isParameter() ? QJsonValue(value) : QJsonValue(value != 0);
    worker_->remember(e, v);
    worker_->post([this, &e, v] { worker_->apply(e, v); });
}

void CameraSession::set(Parameter parameter, int value)
{
    set(hostvocabulary::entry(parameter), value);
}

void CameraSession::set(Switch which, bool on)
{
    set(hostvocabulary::entry(which), on ? 1 : 0);
}

void CameraSession::settle()
{
    worker_->call([] {});
}

void CameraSession::setSettings(const settingsfile::Settings &settings)
{
    worker_->post([this, settings] { worker_->applySettings(settings); });
}

QJsonObject CameraSession::requested() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->requested_;
}

QJsonObject CameraSession::knownValues() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    QJsonObject known = worker_->reported_;
    for (auto it = worker_->requested_.constBegin(); it != worker_->requested_.constEnd(); ++it)
        known[it.key()] = it.value();
    return known;
}

QJsonObject CameraSession::restoreDefaults(const QJsonObject &request, QStringList *outOfScale)
{
    return worker_->call([&] { return worker_->restoreDefaults(request, outOfScale); });
}

CameraSession::Counts CameraSession::counts() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->counts_;
}

bool CameraSession::lostForGood() const
{
    std::lock_guard<std::mutex> locker(worker_->lock_);
    return worker_->gone_;
}
