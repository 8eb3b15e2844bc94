// Discovery on a thread of its own.
#include "discovery.h"

#include <chrono>

// Searches for cameras on a thread the constructor starts, and hands the list over under a lock to
// callers that poll, wait or read.
Discovery::Discovery(const CameraPlugin &plugin, std::function<void()> finished)
    : worker_([this, &plugin, finished = std::move(finished)] {
          QVector<_cameraInfo> found = plugin.findCameras();
          {
              std::lock_guard<std::mutex> locker(lock_);
              cameras_ = std::move(found);
              done_ = true;
          }
          ended_.notify_all();
          // The lock is released by now, so the callback may call cameras().
          if (finished)
              finished();
      })
{
}

Discovery::~Discovery()
{
    // Waits out the search and the callback, since the thread still uses this object.
    if (worker_.joinable())
        worker_.join();
}

bool Discovery::waitFor(int ms)
{
    std::unique_lock<std::mutex> locker(lock_);
    // Returns true at once when the search has already ended, false on a timeout.
    return ended_.wait_for(locker, std::chrono::milliseconds(ms), [this] { return done_; });
}

bool Discovery::done() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return done_;
}

QVector<_cameraInfo> Discovery::cameras() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return cameras_;
}
