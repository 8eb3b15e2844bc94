// do3thinksrc ! fakesink with one simulated colour camera at 1080p and 12 MP: the CPU of the
// element's own threads (GStreamer's streaming thread and the camera session's thread) per
// delivered frame, beside the least a frame needs in the same process: a bare loop on the same
// camera that sleeps on a condition variable until the session's pace says a frame is due and
// then calls GetImage, one timed wake and one GetImage a frame. The two are measured in turn,
// kRounds times. The memory traffic of the rest of the machine only ever adds to either, by a
// fifth or more in a round, so the ratio is of the least of each over the rounds (the median
// of the rounds' own ratios beside it). For reference also GetImage
// alone, polled every 2 ms, and one timed wake.
#include "camerainterface.h"
#include "camsim.h"
#include "threadclock.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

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

constexpr int kMeasureMs = 5000; // the reference figures
constexpr int kRounds = 5;
constexpr int kRoundMs = 2500;

// The element's threads' CPU per frame pushed to fakesink: colour as the element gives it by
// default (BGRA, made opaque), or GetImage's bytes as they are (BGRx, asked for by a caps filter).
bool elementCost(const char *camera, bool bgrx, int measureMs, double *msPerFrame, double *framesPerSecond)
{
    const std::string description = std::string("do3thinksrc name=src camera=") + camera
                                    + (bgrx ? " ! video/x-raw,format=BGRx" : "") + " ! fakesink sync=false";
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
        QThread::msleep(ulong(measureMs));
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

CameraInterface *pluginRoot()
{
    static QPluginLoader loader(QStringLiteral(DO3THINK_PLUGIN_PATH));
    return qobject_cast<CameraInterface *>(loader.instance());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    const bool bgrx = state.range(2) != 0;
    camsim::loadScenario(R"({"cameras": [{"name": "G0", "width": )" + std::to_string(width) + R"(, "height": )"
                         + std::to_string(height) + R"(, "fps": 30}]})");
    for (auto _ : state) {
        std::vector<double> elements, paced, ratios, rates;
        for (int round = 0; round < kRounds; ++round) {
            double element = 0, fps = 0;
            const double bare = threadclock::pacedFrameCpuMs(pluginRoot(), "G0", width, height, kRoundMs / 1000.0);
            if (!elementCost("G0", bgrx, kRoundMs, &element, &fps) || bare <= 0) {
                state.SkipWithError("the pipeline or the camera did not run");
                return;
            }
            elements.push_back(element);
            paced.push_back(bare);
            ratios.push_back(element / bare);
            rates.push_back(fps);
        }
        const double getImage = threadclock::getImageCpuMs(pluginRoot(), "G0", width, height, kMeasureMs / 1000.0);
        const double wake = timedWakeCpuMs();
        const double element = median(elements);
        state.SetIterationTime(kRounds * 2 * kRoundMs / 1000.0);
        state.counters["element_cpu_ms_per_frame"] = element;
        state.counters["frames_per_s"] = median(rates);
        state.counters["paced_getimage_cpu_ms"] = median(paced);
        const double leastElement = *std::min_element(elements.begin(), elements.end());
        const double leastPaced = *std::min_element(paced.begin(), paced.end());
        state.counters["least_element_cpu_ms_per_frame"] = leastElement;
        state.counters["least_paced_getimage_cpu_ms"] = leastPaced;
        state.counters["least_element_per_least_paced_getimage"] = leastElement / leastPaced;
        state.counters["element_per_paced_getimage"] = median(ratios);
        state.counters["element_per_paced_getimage_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["element_per_paced_getimage_max"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["getimage_cpu_ms"] = getImage;
        state.counters["timed_wake_cpu_ms"] = wake;
        state.counters["element_per_getimage_and_wake"] = getImage > 0 ? element / (getImage + wake) : 0;
    }
}

} // namespace

// bgrx 0: the default BGRA, with its pass that makes the fourth byte opaque; 1: BGRx asked for.
BENCHMARK(elementPath)->ArgNames({"w", "h", "bgrx"})->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Args({4096, 3000, 0})->Args({4096, 3000, 1})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
