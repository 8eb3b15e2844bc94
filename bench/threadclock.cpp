// CPU time for the benchmarks.
#include "threadclock.h"

#include "imagememory.h"
#include "pollpace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace threadclock {

// The count stands still while the thread sleeps, so callers subtract two readings taken on the
// same thread.
double callerSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Threads that share a name are added together. A thread that has ended is no longer listed and
// its time leaves the sum, so a difference of two readings holds only while the named threads
// live.
double threadsSeconds(const QStringList &names)
{
    double ns = 0;
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm"), schedstat("/proc/self/task/" + task + "/schedstat");
        // The kernel ends comm with a newline, hence the trim. A thread that exits after the
        // listing fails to open and is passed over.
        if (!comm.open(QIODevice::ReadOnly) || !names.contains(QString::fromUtf8(comm.readAll().trimmed()))
            || !schedstat.open(QIODevice::ReadOnly))
            continue;
        // The first field is in nanoseconds: "2500000 400 7" adds 2500000, or 0.0025 s. An empty
        // read adds 0.
        ns += schedstat.readAll().split(' ').value(0).toDouble(); // time on a CPU
    }
    return ns / 1e9;
}

namespace {

// A camera of `root` opened in colour and started, with an image of the host's memory (the
// memory the element's and the Python module's images use); stopped and closed at its end.
struct OpenCamera {
    std::unique_ptr<CameraInterface> camera;
    std::unique_ptr<void, void (*)(void *)> image{nullptr, std::free};

    // Does not throw on failure: each early return leaves camera or image null, so callers must
    // test ready() before using either.
    OpenCamera(CameraInterface *root, const char *name, int width, int height)
    {
        if (!root)
            return;
        _cameraInfo record;
        qstrncpy(record.name, name, sizeof record.name);
        camera.reset(root->CreateNewCamera(record));
        if (!camera)
            return;
        camera->SetColor(true);
        if (!camera->CameraOpen() || !camera->CameraStart()) {
            camera.reset();
            return;
        }
        // Four bytes a pixel, so 640 x 480 takes 1228800 bytes; widening before multiplying keeps
        // large sizes from overflowing int.
        image.reset(imagememory::allocate(size_t(width) * size_t(height) * 4));
        if (!image) {
            close();
            return;
        }
        QThread::msleep(1500); // first frames, patterns rendered
    }
    ~OpenCamera() { close(); }
    OpenCamera(const OpenCamera &) = delete;
    OpenCamera &operator=(const OpenCamera &) = delete;

    bool ready() const { return camera && image; }

    // Harmless to repeat, since the failed allocation above calls it and the destructor calls it
    // again. From the destructor it runs before the members are destroyed, so the camera is
    // stopped before its image memory is freed.
    void close()
    {
        if (!camera)
            return;
        camera->CameraStop();
        camera->CameraClose();
        camera.reset();
    }
};

} // namespace

double getImageCpuMs(CameraInterface *root, const char *camera, int width, int height, double seconds,
                     int pauseMs)
{
    OpenCamera o(root, camera, width, height);
    if (!o.ready())
        return 0;
    double cpu = 0;
    qint64 copies = 0;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < qint64(seconds * 1000)) {
        const double cpu0 = callerSeconds();
        if (o.camera->GetImage(static_cast<unsigned char *>(o.image.get()))) {
            // Only polls that delivered an image are charged; the cost of an empty poll is
            // dropped, and the pause lies outside both readings.
            cpu += callerSeconds() - cpu0;
            ++copies;
        }
        QThread::msleep(ulong(pauseMs));
    }
    // For example, 0.012 s over 40 copies gives 0.3 ms.
    return copies ? 1000.0 * cpu / double(copies) : 0;
}

double pacedFrameCpuMs(CameraInterface *root, const char *camera, int width, int height, double seconds)
{
    OpenCamera o(root, camera, width, height);
    if (!o.ready())
        return 0;
    using pollpace::Clock;
    pollpace::Pace pace;
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> locker(lock);
    auto *const dst = static_cast<unsigned char *>(o.image.get());
    // As the session polls: when the pace says, after a frame or a poll that found nothing.
    const auto run = [&](Clock::time_point until, qint64 *frames) {
        Clock::time_point pollAt = Clock::now();
        while (Clock::now() < until) {
            // Nothing notifies this condition variable, so the wait ends at pollAt; a spurious
            // wake merely polls early. The first pollAt has already passed, so the first poll
            // comes at once.
            never.wait_until(locker, pollAt);
            const auto now = Clock::now();
            const bool fresh = o.camera->GetImage(dst);
            int published = 0;
            o.camera->CheckFPS(published);
            // The published count goes to the pace before polled() works out the next wake from
            // this poll's result and its start and end times.
            pace.published(published);
            *frames += fresh;
            pollAt = pace.polled(fresh, now, Clock::now(), true);
        }
    };
    // The first second learns the pace; only then is the CPU counted.
    qint64 frames = 0;
    run(Clock::now() + std::chrono::seconds(1), &frames);
    frames = 0;
    const double cpu0 = callerSeconds();
    run(Clock::now() + std::chrono::microseconds(qint64(seconds * 1e6)), &frames);
    const double cpu = callerSeconds() - cpu0;
    // Unlike getImageCpuMs, the whole loop is charged, including wakes, CheckFPS and empty polls,
    // and divided by fresh frames only: 0.06 s over 120 frames gives 0.5 ms.
    return frames ? 1000.0 * cpu / double(frames) : 0;
}

} // namespace threadclock
