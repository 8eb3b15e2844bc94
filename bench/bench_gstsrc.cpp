// do3thinksrc ! fakesink with one simulated colour camera at 1080p and 12 MP: the CPU of the
// element's own threads (GStreamer's streaming thread and the camera session's thread) per
// delivered frame, beside the CPU of one GetImage of the same camera, taken in the same process
// right after, and of one timed wake of a thread: the element's cost above the copy it must make
// and the one wake a frame that a poll needs at least.
#include "camerainterface.h"
#include "camsim.h"
#include "threadclock.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

void initialiseGStreamer()
{
    static QTemporaryDir registry;
    static bool done = false;
    if (done)
        return;
    qputenv("GST_PLUGIN_PATH", DO3THINK_GST_PLUGIN_DIR);
    qputenv("GST_REGISTRY", registry.filePath("registry.bin").toUtf8());
    gst_init(nullptr, nullptr);
    done = true;
}

constexpr int kMeasureMs = 5000;

// The element's threads' CPU per frame pushed to fakesink.
bool elementCost(const char *camera, double *msPerFrame, double *framesPerSecond)
{
    const std::string description =
        std::string("do3thinksrc name=src camera=") + camera + " ! fakesink sync=false";
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline)
        return false;
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    bool ok = gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    if (ok) {
        QThread::msleep(1500); // first frames, patterns rendered, buffers in the pool
        // GStreamer names a source's streaming thread after the element and its pad.
        const QStringList names{QStringLiteral("src:src"), QStringLiteral("do3think-camera")};
        guint64 before = 0, after = 0;
        g_object_get(src, "frames-delivered", &before, nullptr);
        const double cpu0 = threadclock::threadsSeconds(names);
        QElapsedTimer wall;
        wall.start();
        QThread::msleep(kMeasureMs);
        const double cpu = threadclock::threadsSeconds(names) - cpu0;
        const double seconds = wall.elapsed() / 1000.0;
        g_object_get(src, "frames-delivered", &after, nullptr);
        const guint64 frames = after - before;
        ok = frames > 0;
        *msPerFrame = ok ? 1000.0 * cpu / double(frames) : 0;
        *framesPerSecond = double(frames) / seconds;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    return ok;
}

// GetImage's own CPU per copy on the same camera, polled as a host polls.
bool getImageCost(const char *camera, int width, int height, double *msPerCopy)
{
    static QPluginLoader loader(QStringLiteral(DO3THINK_PLUGIN_PATH));
    *msPerCopy = threadclock::getImageCpuMs(qobject_cast<CameraInterface *>(loader.instance()), camera, width, height,
                                            kMeasureMs / 1000.0);
    return *msPerCopy > 0;
}

// The CPU of one timed wake, in ms: a thread that sleeps on a condition variable until a
// deadline 50 ms on, as the camera session's poll does between frames.
double timedWakeCpuMs()
{
    constexpr int kWakes = 40;
    double ms = 0;
    std::thread sleeper([&ms] {
        std::mutex lock;
        std::condition_variable never;
        std::unique_lock<std::mutex> locker(lock);
        const double cpu0 = threadclock::callerSeconds();
        for (int i = 0; i < kWakes; ++i)
            never.wait_until(locker, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        ms = 1000.0 * (threadclock::callerSeconds() - cpu0) / kWakes;
    });
    sleeper.join();
    return ms;
}

void elementPath(benchmark::State &state)
{
    initialiseGStreamer();
    const int width = int(state.range(0)), height = int(state.range(1));
    camsim::loadScenario(R"({"cameras": [{"name": "G0", "width": )" + std::to_string(width) + R"(, "height": )"
                         + std::to_string(height) + R"(, "fps": 30}]})");
    for (auto _ : state) {
        double element = 0, fps = 0, getImage = 0;
        if (!elementCost("G0", &element, &fps) || !getImageCost("G0", width, height, &getImage)) {
            state.SkipWithError("the pipeline or the camera did not run");
            return;
        }
        state.SetIterationTime(kMeasureMs / 1000.0);
        state.counters["element_cpu_ms_per_frame"] = element;
        state.counters["frames_per_s"] = fps;
        state.counters["getimage_cpu_ms"] = getImage;
        state.counters["element_per_getimage"] = getImage > 0 ? element / getImage : 0;
        const double wake = timedWakeCpuMs();
        state.counters["timed_wake_cpu_ms"] = wake;
        state.counters["element_per_getimage_and_wake"] = getImage > 0 ? element / (getImage + wake) : 0;
    }
}

} // namespace

BENCHMARK(elementPath)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({4096, 3000})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
