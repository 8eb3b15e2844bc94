// The whole frame path with 1 and 8 simulated colour cameras of 1080p and 12 MP: the grab
// threads' CPU time per published frame (from the scheduler's account of each thread in
// /proc), the host's GetImage copy (CPU and wall time, which is how long the image lock is
// held), and, in the same process, the streaming copy of the same bytes into cold 64-byte
// aligned buffers, with the limits of the conversion and the copy (the same bytes moved with no
// work) on those buffers, and the CPU of one timed thread wake (a 50 ms sleep, as the grab loop pauses),
// of which the specified loop has two a frame. The first open of each row is measured for its
// peak memory: the peak resident size after CameraOpen less the resident size before, which
// should be the two image buffers and nothing else of frame size. A second benchmark measures
// the simulator's own share: the CPU of one dvpGetFrame, which the grab threads' figures include.
#include "camerainterface.h"
#include "camsim.h"
#include "dvpcamera.h"
#include "framecopy.h"
#include "imagebuffer.h"
#include "imagememory.h"
#include "benchlimits.h"
#include "threadclock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPluginLoader>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

CameraInterface *root()
{
    static QPluginLoader loader(QStringLiteral(DO3THINK_PLUGIN_PATH));
    if (!loader.load()) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", qPrintable(loader.errorString()));
        std::abort();
    }
    return qobject_cast<CameraInterface *>(loader.instance());
}

// A size in KiB from /proc/self/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
long long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the process's peak resident size to its current one (Linux 4.0 on).
bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// CPU ms of one timed wake: a thread that sleeps 50 ms, as the grab loop pauses, `wakes` times.
double timedWakeCpuMs(int wakes)
{
    double cpu = 0;
    std::thread sleeper([&] {
        const double cpu0 = threadclock::callerSeconds();
        for (int k = 0; k < wakes; ++k)
            QThread::msleep(50);
        cpu = threadclock::callerSeconds() - cpu0;
    });
    sleeper.join();
    return 1000.0 * cpu / wakes;
}

// CPU seconds of every grab thread (QThread names its threads after the class, "QThread").
double grabThreadSeconds()
{
    return threadclock::threadsSeconds({QStringLiteral("QThread")});
}

void framePath(benchmark::State &state)
{
    const int cameras = int(state.range(0)), width = int(state.range(1)), height = int(state.range(2));
    std::string json = R"({"cameras": [)";
    for (int i = 0; i < cameras; ++i)
        json += (i ? "," : "") + std::string(R"({"name": "B)") + std::to_string(i) + R"(", "width": )"
                + std::to_string(width) + R"(, "height": )" + std::to_string(height) + R"(, "fps": 30})";
    camsim::loadScenario(json + "]}");
    camsim::clearJournal();

    // The host's images in the memory that hosts use for them (64-byte aligned, on huge pages,
    // as the limits' buffers are).
    struct Camera {
        std::unique_ptr<CameraInterface> object;
        std::unique_ptr<void, void (*)(void *)> image{nullptr, std::free};
    };
    std::vector<Camera> all(static_cast<size_t>(cameras));
    double openPeakMiB = -1;
    for (int i = 0; i < cameras; ++i) {
        _cameraInfo record;
        qstrncpy(record.name, ("B" + std::to_string(i)).c_str(), sizeof record.name);
        all[size_t(i)].object.reset(root()->CreateNewCamera(record));
        all[size_t(i)].object->SetColor(true);
        const bool measured = i == 0 && resetPeakResident();
        const long long before = measured ? statusKiB("VmRSS") : -1;
        const bool opened = all[size_t(i)].object->CameraOpen();
        const long long peak = measured ? statusKiB("VmHWM") : -1;
        if (before >= 0 && peak >= 0)
            openPeakMiB = double(peak - before) / 1024.0;
        if (!opened || !all[size_t(i)].object->CameraStart()) {
            state.SkipWithError("camera failed to open");
            return;
        }
        all[size_t(i)].image.reset(imagememory::allocate(size_t(width) * height * 4));
        if (!all[size_t(i)].image) {
            state.SkipWithError("no memory for the host's image");
            return;
        }
    }
    QThread::msleep(1500); // first frames, patterns rendered

    for (auto _ : state) {
        int frames = 0;
        for (Camera &c : all)
            c.object->CheckFPS(frames);
        const double grabStart = grabThreadSeconds();
        double copyCpu = 0;
        qint64 copies = 0;
        std::vector<double> latencies;
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 5000) {
            for (Camera &c : all) {
                const double cpu0 = threadclock::callerSeconds();
                QElapsedTimer one;
                one.start();
                if (c.object->GetImage(static_cast<unsigned char *>(c.image.get()))) {
                    latencies.push_back(one.nsecsElapsed() / 1e6);
                    copyCpu += threadclock::callerSeconds() - cpu0;
                    ++copies;
                }
            }
            QThread::msleep(2);
        }
        const double seconds = wall.elapsed() / 1000.0;
        const double grabCpu = grabThreadSeconds() - grabStart;
        int published = 0;
        for (Camera &c : all) {
            int f = 0;
            c.object->CheckFPS(f);
            published += f;
        }
        std::sort(latencies.begin(), latencies.end());
        auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[size_t(p * double(latencies.size() - 1))]; };
        state.SetIterationTime(seconds);
        state.counters["published_per_s"] = published / seconds;
        state.counters["grab_cpu_ms_per_frame"] = published ? 1000.0 * grabCpu / published : 0;
        state.counters["grab_cores_at_20fps_each"] = published ? grabCpu / published * 20.0 * cameras : 0;
        state.counters["getimage_cpu_ms"] = copies ? 1000.0 * copyCpu / double(copies) : 0;
        state.counters["getimage_p50_ms"] = pct(0.5);
        state.counters["getimage_p99_ms"] = pct(0.99);
        state.counters["getimage_max_ms"] = latencies.empty() ? 0 : latencies.back();

        // The same bytes with streaming stores, from 8 cold sources into 8 cold destinations in
        // turn (as the grab threads leave their images in memory), in this process.
        const size_t bytes = size_t(width) * height * 4;
        std::vector<ImageBuffer> sources, hosts;
        for (int k = 0; k < 8; ++k) {
            sources.push_back(allocateImageBuffer(bytes));
            hosts.push_back(allocateImageBuffer(bytes));
            if (!sources.back() || !hosts.back()) {
                state.SkipWithError("no memory for the copy's buffers");
                return;
            }
            std::memset(sources.back().get(), 3, bytes);
        }
        const double copy0 = threadclock::callerSeconds();
        constexpr int copiesTimed = 40;
        for (int k = 0; k < copiesTimed; ++k)
            framecopy::streamingCopy(hosts[size_t(k % 8)].get(), sources[size_t((k + 3) % 8)].get(), bytes);
        const double streamingCopyMs = 1000.0 * (threadclock::callerSeconds() - copy0) / copiesTimed;
        const auto streamingCopy = [](unsigned char *d, const unsigned char *s, size_t n) { framecopy::streamingCopy(d, s, n); };
        state.counters["streaming_copy_cpu_ms"] = streamingCopyMs;
        // The limits in this process, on the same cold buffers and the same clock: the
        // conversion's bytes (3 read, 4 written a pixel) and the copy's, moved with no work, the
        // faster of streaming and ordinary stores (or of the streaming copy itself). Each move
        // follows a 50 ms sleep, as every frame's work does in the grab loop and a polling host:
        // it starts on a core that ran other work meanwhile. The wake itself is not timed here.
        const auto timed = [&](void (*move)(unsigned char *, const unsigned char *, size_t), size_t inBytes) {
            constexpr int moves = 20;
            double cpu = 0;
            for (int k = 0; k < moves; ++k) {
                QThread::msleep(50);
                const double cpu0 = threadclock::callerSeconds();
                move(hosts[size_t(k % 8)].get(), sources[size_t((k + 3) % 8)].get(), inBytes);
                cpu += threadclock::callerSeconds() - cpu0;
            }
            return 1000.0 * cpu / moves;
        };
        const size_t pixels = size_t(width) * size_t(height);
        state.counters["conversion_limit_ms"] = std::min(timed(benchlimits::limit<true, 128>, pixels * 3),
                                                         timed(benchlimits::limit<false, 128>, pixels * 3));
        state.counters["copy_limit_ms"] = std::min({timed(benchlimits::limit<true, 96>, bytes),
                                                    timed(benchlimits::limit<false, 96>, bytes), timed(streamingCopy, bytes)});
        state.counters["timed_wake_cpu_ms"] = timedWakeCpuMs(40);
        state.counters["open_peak_mib"] = openPeakMiB;
        state.counters["two_images_mib"] = 2.0 * double(bytes) / double(1 << 20);
    }
    for (Camera &c : all)
        c.object.reset();
}

// CPU of the simulator's dvpGetFrame for one colour frame: stamping the frame number into a
// pattern rendered once.
void simulatorFrame(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    camsim::loadScenario(R"({"cameras": [{"name": "S", "width": )" + std::to_string(width) + R"(, "height": )"
                         + std::to_string(height) + R"(, "fps": 1000}]})");
    uint32_t count = 0;
    dvpRefresh(&count);
    dvpHandle handle = 0;
    if (dvpOpenByName("S", DVP_OPEN_NORMAL, &handle) != DVP_STATUS_OK) {
        state.SkipWithError("no simulated camera");
        return;
    }
    dvpSetTargetFormat(handle, DVP_FORMAT_RGB24);
    dvpStart(handle);
    dvpFrame frame{};
    void *data = nullptr;
    for (int k = 0; k < 10; ++k) // every pattern phase rendered
        dvpGetFrame(handle, &frame, &data, 1000);
    for (auto _ : state) {
        constexpr int frames = 200;
        const double cpu0 = threadclock::callerSeconds();
        for (int k = 0; k < frames; ++k)
            dvpGetFrame(handle, &frame, &data, 1000);
        const double cpu = threadclock::callerSeconds() - cpu0;
        state.SetIterationTime(cpu);
        state.counters["sim_cpu_ms_per_frame"] = 1000.0 * cpu / frames;
        camsim::clearJournal();
    }
    dvpStop(handle);
    dvpClose(handle);
}

} // namespace

BENCHMARK(simulatorFrame)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({4096, 3000})->Iterations(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(framePath)
    ->ArgNames({"cameras", "w", "h"})
    ->Args({1, 1920, 1080})
    ->Args({8, 1920, 1080})
    ->Args({1, 4096, 3000})
    ->Args({8, 4096, 3000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
