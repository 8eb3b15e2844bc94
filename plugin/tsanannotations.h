// Hand-over points for ThreadSanitizer. Debian's Qt is not built with it, so QMutex's contended
// path and QThread::wait() synchronise in code the tool cannot see; these annotations tell it
// about the orderings that the plug-in relies on. They compile to nothing in other builds.
#ifndef TSANANNOTATIONS_H
#define TSANANNOTATIONS_H

#include <QMutex>

#if defined(__SANITIZE_THREAD__)
#define DO3THINK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DO3THINK_TSAN 1
#endif
#endif

#ifdef DO3THINK_TSAN
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace tsan {

// Everything written before releasing(x) happens before everything after acquired(x).
inline void releasing([[maybe_unused]] void *object)
{
#ifdef DO3THINK_TSAN
    __tsan_release(object);
#endif
}

inline void acquired([[maybe_unused]] void *object)
{
#ifdef DO3THINK_TSAN
    __tsan_acquire(object);
#endif
}

} // namespace tsan

// Holds a QMutex for one scope, like QMutexLocker, and tells ThreadSanitizer about it.
class AnnotatedLocker
{
public:
    explicit AnnotatedLocker(QMutex *mutex) : mutex_(mutex)
    {
        mutex_->lock();
        tsan::acquired(mutex_);
    }
    ~AnnotatedLocker()
    {
        tsan::releasing(mutex_);
        mutex_->unlock();
    }
    AnnotatedLocker(const AnnotatedLocker &) = delete;
    AnnotatedLocker &operator=(const AnnotatedLocker &) = delete;

private:
    QMutex *mutex_;
};

#endif
