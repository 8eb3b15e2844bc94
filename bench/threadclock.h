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

} // namespace threadclock

#endif
