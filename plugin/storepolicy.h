// The frame path's store policy: whether the colour conversion and GetImage's copy write an
// image of a given size with streaming (non-temporal) stores, past the cache, or with ordinary
// ones. Both steps ask here, so that they decide alike.
//
// The choice is measured on the machine itself: when a camera opens, the whole path (the
// conversion, then the copy) is timed with both policies on scratch buffers of the frame's size,
// once per size and process, on a thread of its own ("do3think-policy", which lives only while it
// measures), both with the buffers in cache (one camera)
// and with buffers that the cache cannot hold (as when several cameras stream). Until a
// measurement is in, and where one cannot be made, the cache rule decides. Nothing on the frame
// path waits for a measurement.
#ifndef STOREPOLICY_H
#define STOREPOLICY_H

#include <cstddef>

namespace storepolicy {

// The cache rule: destination bytes above which images stream, a quarter of the largest cache
// a core has (from sysfs; sysconf reports a socket's sum on some CPUs).
size_t cacheRuleThreshold();
// Whether images of `bytes` destination bytes are written with streaming stores: the measured
// choice for that size and the cameras streaming now, or the cache rule.
bool streams(size_t bytes);

// Asks for the measurement for colour frames of `pixels` pixels (4 bytes each), unless it was
// made or asked for already; returns at once.
void prepare(size_t pixels);
// Waits until the measurements asked for are in (tests and benchmarks).
void waitForMeasurements();

// A grab loop counts itself while it runs, so that the choice follows the working set of all
// the cameras streaming at once.
class StreamingCamera
{
public:
    StreamingCamera();
    ~StreamingCamera();
    StreamingCamera(const StreamingCamera &) = delete;
    StreamingCamera &operator=(const StreamingCamera &) = delete;
};

// One measurement, as prepare() makes it: the whole path's best time of several runs with each
// policy, in milliseconds, and the choice, in cache (`cold` false) or not. For benchmarks.
struct Timing {
    double cachedMs = 0, streamingMs = 0;
    bool streams = false;
    bool measured = false; // false: no memory for the scratch buffers, the cache rule chose
};
Timing measure(size_t pixels, bool cold);

// The measured choices for `bytes` destination bytes, in cache and out of it; false when that
// size has not been measured (tests and benchmarks).
bool measuredChoice(size_t bytes, bool *hot, bool *cold);

// For tests and benchmarks: the cache size the rule assumes instead of the one the machine
// reports (0: the machine's again). Measured choices are forgotten.
void assumeCache(size_t bytes);

} // namespace storepolicy

#endif
