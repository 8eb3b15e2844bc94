// CPU time for the benchmarks: of the calling thread, and of this process's threads by name.
#ifndef BENCH_THREADCLOCK_H
#define BENCH_THREADCLOCK_H

#include "camerainterface.h"

#include <QStringList>

namespace threadclock {

// CPU seconds of the calling thread.
double callerSeconds();

// CPU seconds of this process's threads of these names (as the kernel keeps them, 15
// characters), from the scheduler's nanosecond account rather than the 10 ms ticks of stat.
double threadsSeconds(const QStringList &names);

// GetImage's own CPU, in ms a copy, on a camera of `root` opened in colour and polled every
// `pauseMs` for `seconds`, as a host polls; 0 when it does not open or gives no image. A pause of
// a frame's time has every GetImage start cold, as in a session that wakes once a frame.
double getImageCpuMs(CameraInterface *root, const char *camera, int width, int height, double seconds,
                     int pauseMs = 2);

// The least a frame's delivery needs, in ms of CPU a frame: the same camera polled by a bare
// loop that sleeps on a condition variable until the session's pace says a frame is due, then
// calls GetImage and CheckFPS, for `seconds`: one timed wake and one GetImage a frame, met as the
// session meets them (just after the plug-in published, the caches cold from the sleep).
double pacedFrameCpuMs(CameraInterface *root, const char *camera, int width, int height, double seconds);

} // namespace threadclock

#endif
