// do3think-serve's cost and latency, in one run:
// - CPU per camera for each encoding at 640x480 and 1280x960, 20 fps: the server's whole process
//   (the camera, its encoder, the RTSP server's sending; one RTSP client in a child process that
//   only depayloads, not counted), beside the same encoder alone fed the same frames (BGRx, as
//   GetImage gives them) through appsrc in this process: for H.264 the conversion to I420 and
//   x264enc, for lossless the conversion to RGB and rtpvrawpay with the server's packet size,
//   into a fakesink;
// - latency on the lossless path: from the moment the simulator completes a frame to the moment
//   a client (rtspsrc ! rtpvrawdepay ! appsink, in this process) has it, read by the frame
//   number the simulator stamps into it. Prints a Markdown table.
#include "server.h"
#include "serveconfig.h"

#include "camsim.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kFps = 20;
constexpr double kSeconds = 10;
const char *kCamera = "BENCH-CAM";

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each of this process's threads, by thread name: a thread's CPU clock is
// Linux's per-thread clock id made from its task id (as pthread_getcpuclockid makes it).
std::map<std::string, double> threadCpuSeconds()
{
    std::map<std::string, double> out;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return out;
    while (const dirent *entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0)
            continue;
        std::ifstream commFile("/proc/self/task/" + std::string(entry->d_name) + "/comm");
        std::string comm;
        if (!std::getline(commFile, comm))
            continue;
        const auto clock = clockid_t((~unsigned(tid) << 3) | 6u); // CPUCLOCK_SCHED | CPUCLOCK_PERTHREAD_MASK
        timespec t{};
        if (clock_gettime(clock, &t) == 0)
            out[comm] += double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    closedir(tasks);
    return out;
}

void runLoop(int ms)
{
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(guint(ms), [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop *>(l)); return G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

void scenario(int width, int height, double fps)
{
    const std::string json = "{\"cameras\": [{\"name\": \"" + std::string(kCamera) + "\", \"width\": " + std::to_string(width)
                             + ", \"height\": " + std::to_string(height) + ", \"color\": true, \"fps\": " + std::to_string(fps) + "}]}";
    std::string error;
    if (!camsim::loadScenario(json, &error)) {
        std::fprintf(stderr, "bench_serve: %s\n", error.c_str());
        std::exit(1);
    }
    camsim::clearJournal();
}

std::string encoderLine(Encoding e)
{
    // The server's own encoder settings (CameraFeed's pipeline, the defaults of the configuration),
    // and for lossless its payloader's (the RTSP media's packet size).
    return e == Encoding::H264
               ? "appsrc name=src is-live=true format=time do-timestamp=true ! videoconvert ! video/x-raw,format=I420 "
                 "! x264enc tune=zerolatency speed-preset=veryfast bitrate=4000 key-int-max=20 "
                 "! video/x-h264,stream-format=byte-stream,alignment=au ! fakesink sync=false"
               : "appsrc name=src is-live=true format=time do-timestamp=true ! videoconvert ! video/x-raw,format=RGB "
                 "! rtpvrawpay mtu=" + std::to_string(kLosslessMtu) + " ! fakesink sync=false";
}

// The encoder alone, on the simulator's frames as GetImage gives them (BGRx), at 20 fps.
double encoderAloneMs(int width, int height, Encoding e)
{
    scenario(width, height, kFps);
    std::vector<GstBuffer *> frames;
    for (uint64_t id = 1; id <= 8; ++id) {
        const std::vector<uint8_t> rgb = camsim::renderFrame(kCamera, DVP_FORMAT_RGB24, id);
        std::vector<uint8_t> bgrx(size_t(width) * height * 4);
        for (size_t p = 0; p < size_t(width) * height; ++p) {
            bgrx[p * 4] = rgb[p * 3 + 2];
            bgrx[p * 4 + 1] = rgb[p * 3 + 1];
            bgrx[p * 4 + 2] = rgb[p * 3];
            bgrx[p * 4 + 3] = 0;
        }
        frames.push_back(gst_buffer_new_memdup(bgrx.data(), bgrx.size()));
    }
    GstElement *pipeline = gst_parse_launch(encoderLine(e).c_str(), nullptr);
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, width, "height",
                                        G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    auto push = [&](int count) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_ref(frames[size_t(i) % frames.size()]));
            next += std::chrono::milliseconds(1000 / kFps);
            std::this_thread::sleep_until(next);
        }
    };
    push(2 * kFps); // warm-up
    const double before = processCpuSeconds();
    const int count = int(kSeconds * kFps);
    push(count);
    const double cpu = processCpuSeconds() - before;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    for (GstBuffer *b : frames)
        gst_buffer_unref(b);
    return cpu * 1000 / count;
}

serveconfig::Config config(Encoding e)
{
    serveconfig::Config c;
    c.rtspPort = 0;
    c.httpPort = 0;
    c.cameraPlugin = QStringLiteral(DO3THINK_PLUGIN_PATH);
    c.allCameras = false;
    serveconfig::Camera camera;
    camera.camera = camera.name = QString::fromLatin1(kCamera);
    camera.h264 = e == Encoding::H264;
    camera.lossless = e == Encoding::Lossless;
    c.cameras = {camera};
    return c;
}

struct Served {
    double idleMs = 0;   // the camera open, no client
    double clientMs = 0; // one client watching
    // With one client, ms a frame: the camera (the plug-in's grab thread, the session's GetImage,
    // the element's thread with the snapshot sink), the encoder's thread (conversion; for H.264
    // also x264's own threads, which take its name), the media's thread (payloader and the writes to the client's
    // socket), and the rest (the main loop: RTSP and HTTP server, ticks).
    double cameraMs = 0, encoderMs = 0, sendMs = 0, otherMs = 0;
};

// The server's process CPU per frame, with no client and then with one client in a child process.
Served serverMs(int width, int height, Encoding e, const QProcessEnvironment &clientEnvironment)
{
    scenario(width, height, kFps);
    Server server;
    QString error;
    Served out;
    if (!server.start(config(e), &error)) {
        std::fprintf(stderr, "bench_serve: %s\n", qPrintable(error));
        return out;
    }
    runLoop(2000);
    std::map<std::string, double> threadMs;
    auto measure = [&] {
        camsim::CameraState s0, s1;
        camsim::cameraState(kCamera, &s0);
        const std::map<std::string, double> threads0 = threadCpuSeconds();
        const double before = processCpuSeconds();
        runLoop(int(kSeconds * 1000));
        const double cpu = processCpuSeconds() - before;
        const std::map<std::string, double> threads1 = threadCpuSeconds();
        camsim::cameraState(kCamera, &s1);
        const double frames = double(s1.framesDelivered - s0.framesDelivered);
        threadMs.clear();
        for (const auto &t : threads1) {
            const auto was = threads0.find(t.first);
            threadMs[t.first] = frames > 0 ? (t.second - (was == threads0.end() ? 0 : was->second)) * 1000 / frames : 0;
        }
        return frames > 0 ? cpu * 1000 / frames : 0;
    };
    out.idleMs = measure();
    QProcess client;
    client.setProcessEnvironment(clientEnvironment);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    client.start(QStringLiteral("gst-launch-1.0"),
                 {QStringLiteral("rtspsrc"), QStringLiteral("location=") + server.rtspUrl(QString::fromLatin1(kCamera), e),
                  QStringLiteral("protocols=tcp"), QStringLiteral("!"),
                  QLatin1String(e == Encoding::H264 ? "rtph264depay" : "rtpvrawdepay"), QStringLiteral("!"),
                  QStringLiteral("fakesink")});
    runLoop(3000);
    out.clientMs = measure();
    // GStreamer names a streaming thread after its element's pad (the feed's pipeline and the
    // media's appsrc); the session's thread and the plug-in's grab thread (a QThread) are the camera.
    for (const auto &t : threadMs) {
        if (t.first == "do3think-camera" || t.first == "QThread" || t.first == "src:src")
            out.cameraMs += t.second;
        else if (t.first == "feed:src")
            out.sendMs += t.second;
        else if (t.first.rfind("h264queue", 0) == 0 || t.first.rfind("rawqueue", 0) == 0)
            out.encoderMs += t.second;
    }
    out.otherMs = out.clientMs - out.cameraMs - out.encoderMs - out.sendMs;
    client.kill();
    client.waitForFinished(5000);
    server.stop();
    return out;
}

struct Latency {
    double p50 = 0, p99 = 0;
    int frames = 0;
};

// The lossless path's latency, at 19 fps: a frame period longer than the plug-in's 50 ms pause
// after each frame, so that its grab thread always waits for the next frame and takes it the
// moment the simulator completes it, with no frame skipped. Frame id i is then completed at
// streamStart + (i + k) x period, where k frames were already complete when the grab thread
// first asked (dvpStart and the first dvpGetFrame are in the simulator's journal).
// With `direct`, the same reading from do3thinksrc itself (videoconvert to RGB, an appsink), for
// the share of the element and the plug-in.
Latency losslessLatency(int width, int height, bool direct)
{
    constexpr double fps = 19;
    scenario(width, height, fps);
    Server server;
    QString error;
    Latency out;
    if (!direct && !server.start(config(Encoding::Lossless), &error)) {
        std::fprintf(stderr, "bench_serve: %s\n", qPrintable(error));
        return out;
    }
    runLoop(1000);
    // The stream's start and the frames complete before the first request, from the journal.
    auto streamStart = [fps] {
        int64_t start = 0, first = 0;
        for (const camsim::Call &c : camsim::journal()) {
            if (c.function == "dvpStart")
                start = c.atNs, first = 0;
            else if (c.function == "dvpGetFrame" && start && !first)
                first = c.atNs;
        }
        const int64_t before = first > start ? int64_t(double(first - start) / (1e9 / fps)) - 1 : 0;
        return start + int64_t(double(std::max<int64_t>(0, before)) * 1e9 / fps);
    };
    int64_t startNs = streamStart();
    const std::string description = "rtspsrc protocols=tcp latency=0 buffer-mode=none location="
                                    + server.rtspUrl(QString::fromLatin1(kCamera), Encoding::Lossless).toStdString()
                                    + " ! rtpvrawdepay ! appsink name=sink sync=false max-buffers=4 drop=false";
    const std::string elementLine = std::string("do3thinksrc camera=") + kCamera + " camera-plugin=" DO3THINK_PLUGIN_PATH
                               " ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false";
    GstElement *client = gst_parse_launch(direct ? elementLine.c_str() : description.c_str(), nullptr);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(client), "sink");
    struct Context {
        std::mutex lock;
        std::vector<double> ms;
        int64_t startNs;
        double periodNs;
        int64_t pixels;
    } context{{}, {}, startNs, 1e9 / fps, int64_t(width) * height};
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *s, gpointer data) -> GstFlowReturn {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        auto *c = static_cast<Context *>(data);
        GstSample *sample = gst_app_sink_pull_sample(s);
        GstMapInfo map;
        if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
            const uint32_t id = camsim::readStamp(map.data, c->pixels, 3, false);
            const double made = double(c->startNs) + double(id) * c->periodNs;
            std::lock_guard<std::mutex> guard(c->lock);
            c->ms.push_back((double(now) - made) / 1e6);
            gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &context, nullptr);
    gst_element_set_state(client, GST_STATE_PLAYING);
    if (direct) { // the camera opens now
        runLoop(1000);
        context.startNs = streamStart();
    }
    runLoop(3000); // warm-up
    {
        std::lock_guard<std::mutex> guard(context.lock);
        context.ms.clear();
    }
    runLoop(int(kSeconds * 1000));
    gst_element_set_state(client, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(client);
    server.stop();
    std::vector<double> ms = context.ms;
    std::sort(ms.begin(), ms.end());
    out.frames = int(ms.size());
    if (!ms.empty()) {
        out.p50 = ms[ms.size() / 2];
        out.p99 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    // The server's plug-ins: the element's directory and the system's, as installed.
    qputenv("GST_PLUGIN_PATH_1_0", DO3THINK_GST_PLUGIN_DIR);
    qputenv("GST_REGISTRY", dir.filePath(QStringLiteral("registry.bin")).toUtf8());
    gst_init(&argc, &argv);
    QProcessEnvironment clients = QProcessEnvironment::systemEnvironment();
    clients.remove(QStringLiteral("GST_PLUGIN_PATH_1_0"));
    clients.insert(QStringLiteral("GST_REGISTRY"), dir.filePath(QStringLiteral("client-registry.bin")));

    // --latency: the latency table only; --cost: the CPU table only; --lossless: its lossless rows.
    const QStringList args = application.arguments();
    const bool latency = !args.contains(QStringLiteral("--cost"));
    const bool cost = !args.contains(QStringLiteral("--latency"));
    const bool losslessOnly = args.contains(QStringLiteral("--lossless"));
    if (cost) {
        std::printf("| do3think-serve, one camera at 20 fps (colour) | encoding | encoder alone, CPU ms/frame | server, camera open, no client | server, one client | server / encoder alone | cores per camera |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        std::vector<std::string> parts;
        for (const auto &size : {std::pair<int, int>{640, 480}, std::pair<int, int>{1280, 960}}) {
            for (const Encoding e : {Encoding::H264, Encoding::Lossless}) {
                if (losslessOnly && e != Encoding::Lossless)
                    continue;
                const char *name = e == Encoding::H264 ? "H.264 (x264enc)" : "lossless (RTP raw video, RGB)";
                const double alone = encoderAloneMs(size.first, size.second, e);
                const Served served = serverMs(size.first, size.second, e, clients);
                std::printf("| %dx%d | %s | %.2f | %.2f | %.2f | %.2fx | %.2f |\n", size.first, size.second, name, alone,
                            served.idleMs, served.clientMs, alone > 0 ? served.clientMs / alone : 0,
                            served.clientMs * kFps / 1000);
                std::fflush(stdout);
                char row[256];
                std::snprintf(row, sizeof row, "| %dx%d | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", size.first,
                              size.second, name, served.clientMs, served.cameraMs, served.encoderMs, served.sendMs,
                              served.otherMs, alone);
                parts.push_back(row);
            }
        }
        std::printf("\n| server with one client, CPU ms/frame by thread | encoding | whole process | camera: plug-in, GetImage, element, snapshot sink | encoder's thread | media's thread: payloader, socket writes | other | encoder alone |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const std::string &row : parts)
            std::printf("%s", row.c_str());
        std::fflush(stdout);
    }
    if (!latency)
        return 0;
    std::printf("\n| lossless path latency, camera frame to client (19 fps) | frames | p50 ms | p99 ms | do3thinksrc alone, p50 / p99 ms |\n|---|---|---|---|---|\n");
    for (const auto &size : {std::pair<int, int>{640, 480}, std::pair<int, int>{1280, 960}}) {
        const Latency l = losslessLatency(size.first, size.second, false);
        const Latency element = losslessLatency(size.first, size.second, true);
        std::printf("| %dx%d, RTSP over TCP | %d | %.1f | %.1f | %.1f / %.1f |\n", size.first, size.second, l.frames, l.p50,
                    l.p99, element.p50, element.p99);
        std::fflush(stdout);
    }
    return 0;
}
