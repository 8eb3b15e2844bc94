// The simulator's event thread.
#include "eventthread.h"

#include <algorithm>

namespace camsim {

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
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_)
            return;
        tasks_.push_back(Task{due, nextOrder_++, std::move(task)});
        if (!thread_.joinable()) {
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
        auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Task &a, const Task &b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        // A copy: while this waits, schedule() may grow the vector under the task.
        const Clock::time_point due = next->due;
        if (Clock::now() < due) {
            wake_.wait_until(guard, due);
            continue;
        }
        std::function<void()> run = std::move(next->run);
        tasks_.erase(next);
        guard.unlock();
        run();
        guard.lock();
    }
}

} // namespace camsim
