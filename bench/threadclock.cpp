// CPU time for the benchmarks.
#include "threadclock.h"

#include "imagememory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace threadclock {

double callerSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Only threads alive at the call are listed, so the sum can fall between two calls when a matching
// thread ends in between.
double threadsSeconds(const QStringList &names)
{
    double ns = 0;
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm"), schedstat("/proc/self/task/" + task + "/schedstat");
        // The kernel ends comm with a newline, hence the trim; a thread that exits after the
        // listing fails to open and is skipped.
        if (!comm.open(QIODevice::ReadOnly) || !names.contains(QString::fromUtf8(comm.readAll().trimmed()))
            || !schedstat.open(QIODevice::ReadOnly))
            continue;
        ns += schedstat.readAll().split(' ').value(0).toDouble(); // time on a CPU
    }
    return ns / 1e9;
}

double getImageCpuMs(CameraInterface *root, const char *camera, int width, int height, double seconds,
                     int pauseMs)
{
    if (!root)
        return 0;
    _cameraInfo record;
    // Cuts a name longer than 255 bytes and still terminates it.
    qstrncpy(record.name, camera, sizeof record.name);
    std::unique_ptr<CameraInterface> c(root->CreateNewCamera(record));
    c->SetColor(true);
    if (!c->CameraOpen() || !c->CameraStart())
        return 0;
    // The host's image in the memory that the element's and the Python module's images use.
    const std::unique_ptr<void, void (*)(void *)> image(imagememory::allocate(size_t(width) * size_t(height) * 4),
                                                        std::free);
    if (!image)
        return 0;
    QThread::msleep(1500); // first frames, patterns rendered
    double cpu = 0;
    qint64 copies = 0;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < qint64(seconds * 1000)) {
        // The clock is read right around GetImage, so the pause stays out of the sum, as does work
        // done on other threads; a failed call adds neither time nor a copy.
        const double cpu0 = callerSeconds();
        if (c->GetImage(static_cast<unsigned char *>(image.get()))) {
            cpu += callerSeconds() - cpu0;
            ++copies;
        }
        QThread::msleep(ulong(pauseMs));
    }
    c->CameraStop();
    c->CameraClose();
    // Seconds become ms per copy: 0.05 s over 100 copies gives 0.5. Without a copy the result is
    // 0, not a division by zero.
    return copies ? 1000.0 * cpu / double(copies) : 0;
}

} // namespace threadclock
