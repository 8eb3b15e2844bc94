// The grab loop. Runs on the camera's grab thread: it fetches frames with its target's handle and
// hands each to the target, paced by the loop's fixed pauses.
#include "grabthread.h"

#include "tsanannotations.h"

#include <QAbstractEventDispatcher>

#include <cstdlib>
#include <new>

namespace {

// The grab loop runs no event loop, so its thread gets a dispatcher that needs nothing of the
// system. Qt would otherwise make one with a wake-up descriptor (GLib's aborts the process when
// none is left), although nothing ever posts to this thread.
class NoEventsDispatcher final : public QAbstractEventDispatcher
{
public:
    // Qt deletes a thread's dispatcher itself, from its own code; with an allocation of the
    // class's own, what makes it and what frees it always agree.
    static void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size); }
    static void operator delete(void *p) noexcept { std::free(p); }

    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    bool hasPendingEvents() override { return false; }
    void registerSocketNotifier(QSocketNotifier *) override {}
    void unregisterSocketNotifier(QSocketNotifier *) override {}
    void registerTimer(int, int, Qt::TimerType, QObject *) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject *) override { return false; }
    QList<TimerInfo> registeredTimers(QObject *) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}
    void flush() override {}
};

} // namespace

Do3thinkCameraThread::Do3thinkCameraThread(GrabTarget &target, QObject *parent)
    : QThread(parent), target_(target)
{
}

Do3thinkCameraThread::~Do3thinkCameraThread()
{
    // A run deletes its dispatcher as it ends; one given to a thread that could not be made is
    // still here, and Qt would keep it (and the thread's data it refers to) for ever.
    if (!QThread::isRunning())
        delete eventDispatcher();
}

bool Do3thinkCameraThread::startGrabbing()
{
    {
        AnnotatedLocker locker(&loopLock_);
        isRunning = true;
        if (looping_)
            return true;
    }
    // No loop runs: the last run, if any, is past its loop and only returning from run().
    wait();
    tsan::acquired(this);
    {
        AnnotatedLocker locker(&loopLock_);
        looping_ = true;
    }
    // A finished run took its dispatcher with it: every run gets one of its own.
    if (!eventDispatcher())
        if (auto *dispatcher = new (std::nothrow) NoEventsDispatcher)
            setEventDispatcher(dispatcher);
    start();
    // QThread::start reports a failed thread creation only as a warning, leaving the thread
    // neither running nor finished.
    if (QThread::isRunning() || isFinished())
        return true;
    AnnotatedLocker locker(&loopLock_);
    looping_ = false;
    isRunning = false;
    return false;
}

bool Do3thinkCameraThread::keepGrabbing()
{
    AnnotatedLocker locker(&loopLock_);
    if (!isRunning)
        looping_ = false;
    return looping_;
}

void Do3thinkCameraThread::run()
{
    msleep(300);
    while (keepGrabbing()) {
        // The handle is read afresh for every grab; the target takes the frame only if that
        // handle is still open, since a closed handle's frame memory is gone.
        const dvpHandle handle = target_.grabHandle();
        dvpFrame frame{};
        void *data = nullptr;
        if (dvpGetFrame(handle, &frame, &data, 1000) == DVP_STATUS_OK && data)
            target_.takeFrame(handle, frame, static_cast<unsigned char *>(data));
        msleep(50);
    }
    tsan::releasing(this); // joined by QThread::wait() in startGrabbing and CameraClose
}
