// The viewer's discovery thread.
#include "discovery.h"

// Runs a blocking camera search on a worker thread. The worker leaves its list in result_ under
// lock_, then queues workerDone(), which moves the list to cameras_ and emits finished(). That
// queued call needs an event loop on this object's thread.
Discovery::Discovery(const CameraPlugin &plugin, QObject *parent) : QObject(parent), plugin_(plugin)
{
}

Discovery::~Discovery()
{
    if (worker_.joinable())
        worker_.join();
}

bool Discovery::start()
{
    if (running_)
        return false;
    if (worker_.joinable())
        worker_.join();
    running_ = true;
    worker_ = std::thread([this] {
        QVector<_cameraInfo> found = plugin_.findCameras();
        {
            std::lock_guard<std::mutex> guard(lock_);
            result_ = std::move(found);
        }
        // By name: nothing of this thread's making travels in the queued call.
        QMetaObject::invokeMethod(this, "workerDone", Qt::QueuedConnection);
    });
    return true;
}

void Discovery::workerDone()
{
    // Joined before running_ clears: assigning to a std::thread that is still joinable ends the
    // program.
    worker_.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        cameras_ = std::move(result_);
        result_.clear();
    }
    running_ = false;
    emit finished();
}
