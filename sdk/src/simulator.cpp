// The simulated SDK's registry, sessions, frame delivery and disconnect events.
#include "simulator.h"

#include "camsim.h"
#include "controlserver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace camsim {

namespace {

using Clock = EventThread::Clock;

// How long a network SDK takes to find out: an open that finds no camera searches for about a
// second, and a lost camera's close waits out its link timeout (500 ms unless set).
constexpr std::chrono::milliseconds kOpenSearch{1000};
constexpr uint32_t kDefaultLinkTimeoutMs = 500;
constexpr uint32_t kMaxLinkTimeoutMs = 10000;

} // namespace

Simulator &Simulator::instance()
{
    // Never destroyed: hosts call the SDK from their own static destructors at exit (Qt deletes
    // plug-in root objects then), after this library's statics would be gone.
    static Simulator *simulator = new Simulator;
    return *simulator;
}

Simulator::Simulator()
{
    // The scenario comes from the file DVP_SIM_CONFIG names; a file that cannot be used is
    // reported and leaves the simulator without cameras rather than silently on the default.
    std::vector<CameraConfig> configs;
    std::vector<ScenarioEvent> events;
    behaviour_ = baseBehaviour();
    const char *path = std::getenv("DVP_SIM_CONFIG");
    std::string error;
    if (path && *path) {
        std::string text;
        if (!readScenarioFile(path, &text, &error)
            || !parseScenario(text, &configs, &error, &events, &behaviour_)) {
            std::fprintf(stderr, "camsim: scenario %s: %s; no camera is simulated\n", path,
                         error.c_str());
            configs.clear();
            events.clear();
        }
    } else {
        parseScenario(defaultScenario(), &configs, &error, nullptr, &behaviour_);
    }
    failedCallsWrite_ = behaviour_.failedCallsWrite;
    replaceDevices(std::move(configs));
    scheduleEvents(events);
    // A person's do3think-sim reaches this process's cameras from now on.
    ControlServer::startOnce();
}

void Simulator::scheduleEvents(const std::vector<ScenarioEvent> &events)
{
    const Clock::time_point loaded = Clock::now();
    // Events at a time of the system clock are put on the steady clock once, here; those already
    // past run at once, in their order, so that a process started late finds the cameras as the
    // events left them.
    const int64_t nowUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::pair<Clock::time_point, std::function<void()>>> tasks;
    tasks.reserve(events.size());
    for (const ScenarioEvent &e : events) {
        const Clock::time_point due = e.atUnixMs < 0
            ? loaded + std::chrono::milliseconds(e.afterMs)
            : loaded + std::chrono::milliseconds(std::max<int64_t>(0, e.atUnixMs - nowUnixMs));
        tasks.emplace_back(due, [this, e] { runEvent(e); });
    }
    events_.scheduleAll(std::move(tasks));
}

void Simulator::runEvent(const ScenarioEvent &e)
{
    if (e.width > 0)
        withNamedDevice(e.camera, [&](Device &d, Session *) {
            d.returnWidth = e.width;
            d.returnHeight = e.height;
        });
    setConnected(e.camera, e.connect);
}


std::optional<int32_t> Simulator::enter(const char *function, const std::string &arguments,
                                        uint32_t handle, int64_t index, int64_t command)
{
    journal.record(function, arguments);
    const std::optional<Fault> fault = faults.match(function, handle, index, command);
    if (!fault)
        return std::nullopt;
    if (fault->delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        if (fault->disconnect.empty())
            return std::nullopt;
    }
    if (!fault->disconnect.empty()) {
        // The camera goes away between the previous call and this one, which then runs.
        disconnectNow(fault->disconnect);
        return std::nullopt;
    }
    return fault->status;
}

void Simulator::replaceDevices(std::vector<CameraConfig> configs)
{
    // The cameras of the old scenario are gone: their handles stay taken, and their frame memory
    // readable, until their owners close them.
    for (auto &entry : sessions_) {
        Session &s = *entry.second;
        CameraLock &camera = *s.device->lock;
        std::lock_guard<std::mutex> cameraGuard(camera.mutex);
        s.lost = true;
        s.streaming = false;
        s.callbacks.clear();
        camera.changed.notify_all();
    }
    listed_.clear();
    devices_.clear();
    // One lock for every camera when the scenario asks for it.
    const std::shared_ptr<CameraLock> shared =
        behaviour_.globalLock ? std::make_shared<CameraLock>() : nullptr;
    for (auto &c : configs)
        devices_.push_back(std::make_shared<Device>(std::move(c), behaviour_, shared));
}

std::shared_ptr<Session> Simulator::findSession(dvpHandle handle)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second;
}

Session *Simulator::openSession(const Device &device)
{
    for (auto &entry : sessions_) {
        if (entry.second->device.get() == &device && !entry.second->lost)
            return entry.second.get();
    }
    return nullptr;
}

uint32_t Simulator::freeHandle() const
{
    // The lowest free value, as SDKs hand them out: a closed handle's value comes back.
    uint32_t value = 1;
    for (const auto &entry : sessions_) {
        if (entry.first != value)
            break;
        ++value;
    }
    return value;
}

uint32_t Simulator::otherHandle(uint32_t except)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto &entry : sessions_) {
        if (entry.first != except && !entry.second->lost)
            return entry.first;
    }
    const uint32_t next = freeHandle();
    return next != except ? next : next + 1;
}

void Simulator::otherRecord(uint32_t index, dvpCameraInfo *info)
{
    std::lock_guard<std::mutex> guard(lock_);
    const CameraConfig *other = nullptr;
    for (size_t i = 0; i < listed_.size() && !other; ++i) {
        if (i != index)
            other = &listed_[i]->config;
    }
    for (size_t i = 0; i < devices_.size() && !other; ++i) {
        if (index >= listed_.size() || devices_[i] != listed_[index])
            other = &devices_[i]->config;
    }
    std::memset(info, 0, sizeof *info);
    copyField(info->vendor, sizeof info->vendor, other ? other->vendor : "Do3think");
    copyField(info->model, sizeof info->model, other ? other->model : "SIM");
    copyField(info->serialNumber, sizeof info->serialNumber, other ? other->serialNumber : "");
    copyField(info->name, sizeof info->name, other ? other->name : "SIM-STALE-0000");
    copyField(info->uniqueId, sizeof info->uniqueId, other ? other->uniqueId : "DVP-STALE-0000");
}

int32_t Simulator::refresh(uint32_t *count)
{
    if (!count)
        return DVP_STATUS_PARAMETER_INVALID;
    std::lock_guard<std::mutex> guard(lock_);
    listed_.clear();
    for (auto &d : devices_) {
        if (d->connected)
            listed_.push_back(d);
    }
    *count = static_cast<uint32_t>(listed_.size());
    return DVP_STATUS_OK;
}

int32_t Simulator::enumerate(uint32_t index, dvpCameraInfo *info)
{
    if (!info)
        return DVP_STATUS_PARAMETER_INVALID;
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= listed_.size())
        return DVP_STATUS_PARAMETER_INVALID;
    const CameraConfig &c = listed_[index]->config;
    std::memset(info, 0, sizeof *info);
    copyField(info->vendor, sizeof info->vendor, c.vendor);
    copyField(info->model, sizeof info->model, c.model);
    copyField(info->serialNumber, sizeof info->serialNumber, c.serialNumber);
    copyField(info->name, sizeof info->name, c.name);
    copyField(info->uniqueId, sizeof info->uniqueId, c.uniqueId);
    return DVP_STATUS_OK;
}

int32_t Simulator::configEx(uint32_t index, uint32_t command, void *record)
{
    if (!record)
        return DVP_STATUS_PARAMETER_INVALID;
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= listed_.size())
        return DVP_STATUS_PARAMETER_INVALID;
    // A network camera is addressed by the identity text at the record's start (the camera
    // record's text at byte 1088), not by its place in the list.
    auto *net = static_cast<dvpNetConfig *>(record);
    const std::string identity = fieldText(net->identity, sizeof net->identity);
    Device *found = nullptr;
    for (auto &candidate : listed_) {
        if (candidate->config.uniqueId == identity) {
            found = candidate.get();
            break;
        }
    }
    if (!found)
        return DVP_STATUS_NOT_FOUND;
    Device &d = *found;
    if (!d.connected)
        return DVP_STATUS_DISCONNECTED;
    if (!d.config.hasNetwork)
        return DVP_STATUS_NOT_SUPPORTED;
    switch (command) {
    case DVP_CONFIG_NET_READ: {
        // Everything but the identity, which the caller supplies.
        const size_t from = offsetof(dvpNetConfig, mac);
        std::memcpy(reinterpret_cast<char *>(net) + from,
                    reinterpret_cast<const char *>(&d.network) + from, sizeof(dvpNetConfig) - from);
        return DVP_STATUS_OK;
    }
    case DVP_CONFIG_NET_WRITE:
        std::memcpy(d.network.address, net->address, sizeof net->address);
        std::memcpy(d.network.netmask, net->netmask, sizeof net->netmask);
        std::memcpy(d.network.gateway, net->gateway, sizeof net->gateway);
        std::memcpy(d.network.mode, net->mode, sizeof net->mode);
        d.moveLink();
        return DVP_STATUS_OK;
    default:
        return DVP_STATUS_NOT_SUPPORTED;
    }
}

int32_t Simulator::openByName(const char *name, dvpHandle *handle)
{
    if (!name || !handle)
        return DVP_STATUS_PARAMETER_INVALID;
    bool searches = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto &d : devices_) {
            if (d->config.name != name || !d->connected)
                continue;
            if (openSession(*d))
                return DVP_STATUS_BUSY;
            auto session = std::make_shared<Session>();
            session->handle = freeHandle();
            session->device = d;
            sessions_[session->handle] = session;
            *handle = session->handle;
            return DVP_STATUS_OK;
        }
        searches = behaviour_.lostCallsWait;
    }
    // A network SDK gives up on a camera only after a discovery's time.
    if (searches)
        std::this_thread::sleep_for(kOpenSearch);
    return DVP_STATUS_NOT_FOUND;
}

int32_t Simulator::isValid(dvpHandle handle, bool *valid)
{
    if (!valid)
        return DVP_STATUS_PARAMETER_INVALID;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(handle);
    *valid = it != sessions_.end()
             && (!it->second->lost || it->second->device->behaviour.lostHandleValid);
    return DVP_STATUS_OK;
}

int32_t Simulator::close(dvpHandle handle)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = sessions_.find(handle);
        if (it == sessions_.end())
            return DVP_STATUS_INVALID_HANDLE;
        // The session, and with it the handle's frame memory, goes when the last call using it
        // returns: at once, unless a dvpGetFrame on it is still waking up.
        session = it->second;
        sessions_.erase(it);
    }
    CameraLock &camera = *session->device->lock;
    std::unique_lock<std::mutex> guard(camera.mutex);
    const bool wasLost = session->lost;
    session->closed = true;
    session->streaming = false;
    session->callbacks.clear();
    camera.changed.notify_all();
    // Once dvpClose returns no callback of this handle runs; a callback that closes its own
    // handle is not waited for.
    if (!events_.isCurrentThread())
        camera.changed.wait(guard, [&] { return session->callbacksRunning == 0; });
    // Closing a lost network camera waits out the link timeout before the SDK lets it go.
    if (wasLost && session->device->behaviour.lostCallsWait) {
        const uint32_t set = session->device->linkTimeout;
        const auto wait =
            std::chrono::milliseconds(set > 0 ? std::min(set, kMaxLinkTimeoutMs) : kDefaultLinkTimeoutMs);
        guard.unlock();
        std::this_thread::sleep_for(wait);
    }
    return DVP_STATUS_OK;
}

int32_t Simulator::streamState(dvpHandle handle, int32_t *state)
{
    if (!state)
        return DVP_STATUS_PARAMETER_INVALID;
    return withSession(handle, [&](Session &s) {
        const int32_t reported = s.device->reportedStreamState;
        *state = reported >= 0 ? reported : (s.streaming ? DVP_STREAM_RUNNING : DVP_STREAM_STOPPED);
        return DVP_STATUS_OK;
    });
}

int32_t Simulator::setStreaming(dvpHandle handle, bool on)
{
    return withSession(handle, [&](Session &s) {
        if (on && !s.streaming) {
            s.streamStart = Clock::now();
            s.framesCompleted = 0;
        }
        s.streaming = on;
        return DVP_STATUS_OK;
    });
}

int32_t Simulator::getFrame(dvpHandle handle, dvpFrame *frame, void **data, uint32_t timeoutMs)
{
    if (!frame || !data)
        return DVP_STATUS_PARAMETER_INVALID;
    std::shared_ptr<Session> s = findSession(handle);
    if (!s)
        return DVP_STATUS_INVALID_HANDLE;
    {
        // The frame this handle gave last is the caller's only until this call: under ASan a
        // read of it from now on is reported, as the SDK may be filling that memory again.
        std::lock_guard<std::mutex> deliveryGuard(s->deliveryLock);
        if (s->delivery.lent >= 0)
            s->delivery.phases[s->delivery.lent].retire();
        s->delivery.lent = -1;
    }
    CameraLock &camera = *s->device->lock;
    std::unique_lock<std::mutex> guard(camera.mutex);
    const bool lostWaits = s->device->behaviour.lostCallsWait;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Frames complete one period apart from the stream's start; a caller gets the newest
    // completed frame it has not had, or waits for the next one.
    for (;;) {
        if (s->closed)
            return DVP_STATUS_INVALID_HANDLE;
        const Clock::time_point now = Clock::now();
        if (s->lost) {
            // A network SDK notices the loss only when the frame does not come in time.
            if (!lostWaits || now >= deadline)
                return DVP_STATUS_DISCONNECTED;
            camera.changed.wait_until(guard, deadline);
            continue;
        }
        if (!s->streaming && !s->device->behaviour.stoppedStreamWaits)
            return DVP_STATUS_NOT_STREAMING;
        Clock::time_point next = deadline;
        if (!s->streaming) {
            // Waits for the stream to run again, the handle to close or the timeout.
        } else if (s->device->trigger) {
            // In trigger mode a frame comes only for a trigger (camsim::trigger), as a camera
            // in trigger mode exposes only when triggered.
            if (s->device->pendingTriggers > 0) {
                --s->device->pendingTriggers;
                break;
            }
        } else if (!s->device->stalled) {
            const int64_t period = s->device->framePeriodNs();
            const int64_t completed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - s->streamStart).count()
                / period;
            if (completed > s->framesCompleted) {
                s->framesCompleted = completed;
                break;
            }
            next = std::min(deadline,
                            s->streamStart + std::chrono::nanoseconds((completed + 1) * period));
        }
        if (now >= deadline)
            return DVP_STATUS_TIME_OUT;
        camera.changed.wait_until(guard, next);
    }
    Device &d = *s->device;
    int32_t format = d.targetFormat;
    if (d.overrideFrames > 0) {
        --d.overrideFrames;
        format = d.overrideFormat;
    }
    const uint64_t frameId = ++d.framesDelivered;
    const PatternLook look = d.look(format);
    guard.unlock();

    std::lock_guard<std::mutex> deliveryGuard(s->deliveryLock);
    DeliveryFrames &delivery = s->delivery;
    if (!(delivery.look == look)) {
        delivery.look = look;
        std::fill(std::begin(delivery.made), std::end(delivery.made), false);
    }
    const int phase = static_cast<int>(frameId % kPatternPhases);
    FrameBytes &buffer = delivery.phases[phase];
    buffer.lend();
    if (!delivery.made[phase]) {
        const auto pattern = this->pattern.frame(look, frameId);
        if (!pattern || !buffer.allocate(pattern->size())) {
            std::fprintf(stderr, "camsim: dvpGetFrame failed: no memory for a frame of %lld bytes\n",
                         static_cast<long long>(int64_t(look.width) * look.height * bytesPerPixel(format)));
            return DVP_STATUS_UNKNOWN;
        }
        std::memcpy(buffer.data(), pattern->data(), pattern->size());
        delivery.made[phase] = true;
    }
    finishFrame(buffer.data(), look, frameId);

    std::memset(frame, 0, sizeof *frame);
    frame->format = format;
    frame->width = look.width;
    frame->height = look.height;
    frame->bytes = static_cast<uint32_t>(buffer.size());
    frame->frameId = frameId;
    frame->timestampUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
    *data = buffer.data();
    delivery.lent = phase;
    return DVP_STATUS_OK;
}

int32_t Simulator::registerCallback(dvpHandle handle, dvpEventCallback callback, dvpEvent event,
                                    void *context)
{
    if (!callback)
        return DVP_STATUS_PARAMETER_INVALID;
    return withSession(handle, [&](Session &s) {
        for (auto &c : s.callbacks) {
            if (c.function == callback && c.event == event && c.context == context)
                return DVP_STATUS_OK;
        }
        s.callbacks.push_back({callback, event, context});
        return DVP_STATUS_OK;
    });
}

bool Simulator::load(const std::string &json, std::string *error)
{
    std::vector<CameraConfig> configs;
    std::vector<ScenarioEvent> events;
    std::string why;
    SdkBehaviour behaviour;
    if (!parseScenario(json, &configs, &why, &events, &behaviour)) {
        if (error)
            *error = why;
        return false;
    }
    events_.cancelAll();
    {
        std::lock_guard<std::mutex> guard(lock_);
        behaviour_ = behaviour;
        failedCallsWrite_ = behaviour.failedCallsWrite;
        replaceDevices(std::move(configs));
    }
    scheduleEvents(events);
    return true;
}

bool Simulator::knows(const std::string &name) const
{
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const std::shared_ptr<Device> &d) { return d->config.name == name; });
}

bool Simulator::scheduleConnection(const std::string &name, bool connect, int delayMs)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!knows(name))
            return false;
    }
    events_.schedule(Clock::now() + std::chrono::milliseconds(std::max(0, delayMs)),
                     [this, name, connect] { setConnected(name, connect); });
    return true;
}

std::vector<Simulator::Pending> Simulator::markConnected(const std::string &name, bool connect)
{
    std::vector<Pending> pending;
    for (auto &d : devices_) {
        if (d->config.name != name || d->connected == connect)
            continue;
        CameraLock &camera = *d->lock;
        std::lock_guard<std::mutex> cameraGuard(camera.mutex);
        camera.changed.notify_all();
        d->connected = connect;
        if (connect) {
            // A camera that comes back after a power loss has its power-on values, and may come
            // back at another resolution.
            if (d->returnWidth > 0) {
                d->config.width = d->returnWidth;
                d->config.height = d->returnHeight;
                d->returnWidth = d->returnHeight = 0;
            }
            if (d->behaviour.returnWithDefaults)
                d->loadDefaults();
            continue;
        }
        for (auto &entry : sessions_) {
            Session &s = *entry.second;
            if (s.device != d || s.lost)
                continue;
            s.lost = true;
            s.streaming = false;
            for (const auto &c : s.callbacks) {
                if (c.event == DVP_EVENT_DISCONNECTED) {
                    ++s.callbacksRunning;
                    pending.push_back({entry.second, c});
                }
            }
        }
    }
    return pending;
}

// Runs on the event thread. A session closed since its callbacks were collected gets none:
// once dvpClose has returned no callback of that handle runs.
void Simulator::runCallbacks(const std::vector<Pending> &pending, dvpEvent event, int32_t param)
{
    for (const Pending &p : pending) {
        CameraLock &camera = *p.session->device->lock;
        bool closed;
        {
            std::lock_guard<std::mutex> guard(camera.mutex);
            closed = p.session->closed;
        }
        if (!closed)
            p.callback.function(p.session->handle, event, p.callback.context, param, nullptr);
        std::lock_guard<std::mutex> guard(camera.mutex);
        --p.session->callbacksRunning;
        camera.changed.notify_all();
    }
}

// Runs on the event thread.
void Simulator::setConnected(const std::string &name, bool connect)
{
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending = markConnected(name, connect);
    }
    runCallbacks(pending, DVP_EVENT_DISCONNECTED, 0);
}

bool Simulator::disconnectNow(const std::string &name)
{
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!knows(name))
            return false;
        pending = markConnected(name, false);
    }
    if (!pending.empty())
        events_.schedule(Clock::now(), [this, pending] { runCallbacks(pending, DVP_EVENT_DISCONNECTED, 0); });
    return true;
}

bool Simulator::connectNow(const std::string &name)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!knows(name))
            return false;
    }
    setConnected(name, true);
    return true;
}

void Simulator::schedulePulses(const std::string &name, int count, std::chrono::nanoseconds period)
{
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Clock::time_point, std::function<void()>>> tasks;
    tasks.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        tasks.emplace_back(now + period * i, [name] { camsim::trigger(name, 1); });
    events_.scheduleAll(std::move(tasks));
}

bool Simulator::raiseEvent(const std::string &name, dvpEvent event, int32_t param)
{
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto &d : devices_) {
            if (d->config.name != name)
                continue;
            std::lock_guard<std::mutex> cameraGuard(d->lock->mutex);
            for (auto &entry : sessions_) {
                Session &s = *entry.second;
                if (s.device != d || s.lost)
                    continue;
                for (const auto &c : s.callbacks) {
                    ++s.callbacksRunning;
                    pending.push_back({entry.second, c});
                }
            }
        }
        if (pending.empty())
            return false;
    }
    if (events_.isCurrentThread()) {
        runCallbacks(pending, event, param);
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    events_.schedule(Clock::now(), [this, pending, event, param, done] {
        runCallbacks(pending, event, param);
        done->set_value();
    });
    ran.wait();
    return true;
}

} // namespace camsim
