// Discovery off the caller's thread: FindCameras blocks while network cameras are probed for
// addresses (about a second for every address that answers), and a host's own thread must stay
// free meanwhile, for its window, its signals or its progress lines. The plug-in serialises the
// root object's use, so no camera object is made while discovery runs.
#ifndef HOSTKIT_DISCOVERY_H
#define HOSTKIT_DISCOVERY_H

#include "cameraplugin.h"

#include <QVector>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Discovery
{
public:
    // Starts discovering at once. `finished`, if given, is called on the discovery's thread
    // when it is done (a host posts it to its own thread from there).
    explicit Discovery(const CameraPlugin &plugin, std::function<void()> finished = {});
    // Waits for a discovery still running: it uses the plug-in.
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;

    // Waits up to `ms` for the end; true once it is done.
    bool waitFor(int ms);
    bool done() const;
    // The cameras found; empty until done().
    QVector<_cameraInfo> cameras() const;
    // The thread that runs it, for a host that must stop it where it is (an interrupted camhost).
    std::thread::native_handle_type threadHandle() { return worker_.native_handle(); }

private:
    mutable std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    QVector<_cameraInfo> cameras_;
    std::thread worker_; // last: it starts once the rest is made
};

#endif
