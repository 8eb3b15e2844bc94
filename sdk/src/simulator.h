// The simulated SDK: the registry of cameras, the open sessions behind handles, the camera list
// of the last refresh, frame delivery, disconnect events, faults and the journal. The C entry
// points journal the call, apply injected faults and hand the rest to this class.
#ifndef CAMSIM_SIMULATOR_H
#define CAMSIM_SIMULATOR_H

#include "device.h"
#include "eventthread.h"
#include "faults.h"
#include "journal.h"
#include "testpattern.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace camsim {

// The frames dvpGetFrame hands out on one handle: one copy of each pattern phase, made when
// the look changes; a delivery only stamps its frame number into one of them. The memory belongs
// to the handle and is freed when the handle is closed, as an SDK's frame buffers are.
struct DeliveryFrames {
    PatternLook look;
    FrameBytes phases[kPatternPhases];
    bool made[kPatternPhases] = {};
    int lent = -1; // the phase the caller holds until its next dvpGetFrame, if any
};

// Guarded by its camera's lock (Device::lock); `lost` is written under the registry lock too.
struct Session {
    struct Callback {
        dvpEventCallback function;
        dvpEvent event;
        void *context;
    };
    uint32_t handle = 0;
    std::shared_ptr<Device> device;
    bool closed = false;
    bool lost = false; // the camera was disconnected while this session was open
    bool streaming = false;
    EventThread::Clock::time_point streamStart;
    int64_t framesCompleted = 0;
    std::vector<Callback> callbacks;
    int callbacksRunning = 0;
    std::mutex deliveryLock; // one delivery at a time prepares the frame memory
    DeliveryFrames delivery;
};

class Simulator
{
public:
    static Simulator &instance();

    // Journals the call and answers with an injected status, if one matches; a fault that
    // disconnects a camera does so and lets the call run.
    std::optional<int32_t> enter(const char *function, const std::string &arguments,
                                 uint32_t handle = 0, int64_t index = -1, int64_t command = -1);

    int32_t refresh(uint32_t *count);
    int32_t enumerate(uint32_t index, dvpCameraInfo *info);
    int32_t configEx(uint32_t index, uint32_t command, void *record);
    int32_t openByName(const char *name, dvpHandle *handle);
    int32_t isValid(dvpHandle handle, bool *valid);
    int32_t close(dvpHandle handle);
    int32_t streamState(dvpHandle handle, int32_t *state);
    int32_t setStreaming(dvpHandle handle, bool on);
    int32_t getFrame(dvpHandle handle, dvpFrame *frame, void **data, uint32_t timeoutMs);
    int32_t registerCallback(dvpHandle handle, dvpEventCallback callback, dvpEvent event,
                             void *context);
    // Runs `change` on an open, connected session, under its camera's lock.
    template <typename F>
    int32_t withSession(dvpHandle handle, F &&change)
    {
        std::shared_ptr<Session> s = findSession(handle);
        if (!s)
            return DVP_STATUS_INVALID_HANDLE;
        CameraLock &camera = *s->device->lock;
        std::lock_guard<std::mutex> guard(camera.mutex);
        if (s->closed)
            return DVP_STATUS_INVALID_HANDLE;
        if (s->lost)
            return DVP_STATUS_DISCONNECTED;
        const int32_t status = change(*s);
        camera.changed.notify_all();
        return status;
    }
    // Runs `change` on the device of an open, connected session, under its camera's lock.
    template <typename F>
    int32_t withDevice(dvpHandle handle, F &&change)
    {
        return withSession(handle, [&](Session &s) { return change(*s.device); });
    }

    // What a failed call writes into its out-parameters when the scenario asks for it
    // ("failedCalls": "write"): plausible values that are wrong for the call.
    bool failedCallsWrite() const { return failedCallsWrite_.load(std::memory_order_relaxed); }
    // A handle that is not `except`: another camera's live one, else the value the next open
    // will hand out.
    uint32_t otherHandle(uint32_t except);
    // The record of a camera other than the one at `index` (a made-up one when there is none).
    void otherRecord(uint32_t index, dvpCameraInfo *info);

    // Control API
    bool load(const std::string &json, std::string *error);
    bool scheduleConnection(const std::string &name, bool connect, int delayMs);
    // Disconnects the camera at once; its callbacks run on the event thread.
    bool disconnectNow(const std::string &name);
    // Connects it again at once (a return runs no callback).
    bool connectNow(const std::string &name);
    // `count` triggers of one frame each on the event thread, one `period` apart from now, the
    // first at once; the next scenario's loading drops those not yet given.
    void schedulePulses(const std::string &name, int count, std::chrono::nanoseconds period);
    // Runs the callbacks of the camera's open sessions with `event` on the event thread and
    // returns when they have run; false when the camera is unknown or not open.
    bool raiseEvent(const std::string &name, dvpEvent event, int32_t param);
    template <typename F>
    bool withNamedDevice(const std::string &name, F &&change)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto &d : devices_) {
            if (d->config.name == name) {
                std::lock_guard<std::mutex> cameraGuard(d->lock->mutex);
                change(*d, openSession(*d));
                d->lock->changed.notify_all();
                return true;
            }
        }
        return false;
    }
    // Calls `visit` with every camera and its open session, in the scenario's order.
    template <typename F>
    void forEachDevice(F &&visit)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto &d : devices_) {
            std::lock_guard<std::mutex> cameraGuard(d->lock->mutex);
            visit(*d, openSession(*d));
        }
    }
    FaultTable faults;
    Journal journal;
    TestPattern pattern;

private:
    Simulator();
    ~Simulator() = delete;
    // The session of a handle, lost or not, until dvpClose; under neither lock.
    std::shared_ptr<Session> findSession(dvpHandle handle);
    // Under the registry lock.
    Session *openSession(const Device &device);
    uint32_t freeHandle() const;
    // Whether the scenario has a camera of that name; under the lock.
    bool knows(const std::string &name) const;
    struct Pending {
        std::shared_ptr<Session> session;
        Session::Callback callback;
    };
    // Changes the camera's connection under the lock; the callbacks a loss must run are returned
    // (counted as running in their sessions) for runCallbacks.
    std::vector<Pending> markConnected(const std::string &name, bool connect);
    void runCallbacks(const std::vector<Pending> &pending, dvpEvent event, int32_t param);
    void setConnected(const std::string &name, bool connect);
    void replaceDevices(std::vector<CameraConfig> configs);
    void scheduleEvents(const std::vector<ScenarioEvent> &events);
    void runEvent(const ScenarioEvent &event); // on the event thread

    // The registry lock: the cameras, their connection and network records, the camera list and
    // the handles. Taken before a camera's lock, never after it.
    std::mutex lock_;
    std::atomic<bool> failedCallsWrite_{false};
    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<std::shared_ptr<Device>> listed_; // as of the last dvpRefresh
    // Open handles, lost ones included, until dvpClose: a closed handle's value is free again.
    std::map<uint32_t, std::shared_ptr<Session>> sessions_;
    SdkBehaviour behaviour_;
    EventThread events_;
};

} // namespace camsim

#endif
