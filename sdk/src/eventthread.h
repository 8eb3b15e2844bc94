// The simulator's event thread: runs scheduled tasks (disconnects, reconnects and the SDK's
// event callbacks) at their due time, on a thread of its own.
#ifndef CAMSIM_EVENTTHREAD_H
#define CAMSIM_EVENTTHREAD_H

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace camsim {

class EventThread
{
public:
    using Clock = std::chrono::steady_clock;

    ~EventThread();
    void schedule(Clock::time_point due, std::function<void()> task);
    // Many tasks under one lock: a scenario's events do not contend with their own running.
    void scheduleAll(std::vector<std::pair<Clock::time_point, std::function<void()>>> tasks);
    // Drops every task not yet run.
    void cancelAll();
    bool isCurrentThread() const;

private:
    void loop();

    std::mutex lock_;
    std::condition_variable wake_;
    // Ordered by due time, then by the order of scheduling: the next task is always the first.
    std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> tasks_;
    uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

} // namespace camsim

#endif
