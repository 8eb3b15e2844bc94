// The simulator's event thread.
#include "eventthread.h"

namespace camsim {

// Runs tasks one at a time in order of due time, on a thread started by the first scheduled task.
// Scheduling adds to tasks_ under lock_ and wakes loop, which removes the first due task and runs
// it with the lock released. Destruction drops the waiting tasks and joins, so it waits for a
// running task and must not happen on the event thread itself.
EventThread::~EventThread()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void EventThread::schedule(Clock::time_point due, std::function<void()> task)
{
    std::vector<std::pair<Clock::time_point, std::function<void()>>> one;
    one.emplace_back(due, std::move(task));
    scheduleAll(std::move(one));
}

void EventThread::scheduleAll(std::vector<std::pair<Clock::time_point, std::function<void()>>> tasks)
{
    if (tasks.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_)
            return;
        // The running number keeps keys unique, so tasks with equal due times are all kept.
        for (auto &task : tasks)
            tasks_.emplace(std::make_pair(task.first, nextOrder_++), std::move(task.second));
        if (!thread_.joinable()) {
            // The new thread blocks on lock_ until this block ends, so threadId_ is set before any
            // task can ask isCurrentThread.
            thread_ = std::thread([this] { loop(); });
            threadId_ = thread_.get_id();
        }
    }
    wake_.notify_all();
}

void EventThread::cancelAll()
{
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.clear();
}

bool EventThread::isCurrentThread() const
{
    return std::this_thread::get_id() == threadId_;
}

void EventThread::loop()
{
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(guard);
            continue;
        }
        const auto next = tasks_.begin();
        // A copy: while this waits, the task may be cancelled.
        const Clock::time_point due = next->first.first;
        if (Clock::now() < due) {
            // Waking early is normal. The loop then looks at the first task again, since an
            // earlier one may have been added.
            wake_.wait_until(guard, due);
            continue;
        }
        std::function<void()> run = std::move(next->second);
        tasks_.erase(next);
        // Released so that the task may itself schedule or cancel; lock_ is not recursive. The
        // task is already out of the map, so cancelAll cannot destroy it while it runs.
        guard.unlock();
        run();
        guard.lock();
    }
}

} // namespace camsim
