// One served camera: its pipeline, which opens the camera once through do3thinksrc and keeps it
// open while the server runs, whether or not anyone watches. A tee hands every frame to a
// snapshot sink (the status page's pictures) and to one encoder per encoding, each behind a
// valve that opens while an RTSP media of that encoding is attached. Encoded buffers go from the
// encoder's appsink to every attached media's appsrc, so that the camera and its encoders are
// shared by all clients, and a client's coming and going never touches the camera.
#ifndef CAMERAFEED_H
#define CAMERAFEED_H

#include "serveconfig.h"

#include <gst/gst.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

enum class Encoding { H264 = 0, Lossless = 1 };
constexpr int kEncodings = 2;
const char *encodingName(Encoding encoding);

struct SourceOptions {
    QString cameraPlugin; // the camera plug-in for every element
    QString sdk;          // a libdvp.so to load first (the simulator); empty: the system's
};

class CameraFeed
{
public:
    struct Status {
        QString state; // opening, streaming, lost, reconnecting, gone
        double fps = 0;
        quint64 published = 0, delivered = 0, missed = 0;
        unsigned reconnections = 0;
        unsigned losses = 0;
        int width = 0, height = 0;
        int clients[kEncodings] = {0, 0};
        QString error;
    };

    CameraFeed(const serveconfig::Camera &config, const SourceOptions &source);
    ~CameraFeed(); // closes the camera (stopAsync() and waits)
    CameraFeed(const CameraFeed &) = delete;
    CameraFeed &operator=(const CameraFeed &) = delete;

    const serveconfig::Camera &config() const { return config_; }
    bool serves(Encoding e) const { return e == Encoding::H264 ? config_.h264 : config_.lossless; }

    // Main thread. Builds the pipeline and starts it on a thread of its own (opening a camera
    // may take long; the main loop goes on meanwhile).
    bool start(QString *error);
    // Main thread. Begins closing the camera on a thread of its own; the destructor waits for it.
    void stopAsync();
    // Main thread, once a second: frame rate, and a new attempt for a camera that is gone.
    void tick();
    Status status() const;
    // The newest frame (BGRx or GRAY8), or null; the caller unrefs it.
    GstSample *lastSample() const;

    // Any thread (the RTSP server's): a media's appsrc joins or leaves this camera's encoding.
    void attach(Encoding e, GstElement *appsrc, GObject *media);
    void detach(Encoding e, GstElement *appsrc);
    // Any thread: the H.264 encoder makes its next frame a key frame (with its parameter sets),
    // so that a client joining a running encoder has a picture at once, not at the next interval.
    void requestKeyFrame();

private:
    struct Output {
        GstElement *appsrc;   // a reference of ours
        GObject *media;       // the RTSP media it belongs to, for its client count; a reference of ours
        GstCaps *caps;        // the caps last given to it
    };
    static GstFlowReturn onEncoded(GstElement *sink, gpointer self);
    static gboolean onBusMessage(GstBus *, GstMessage *message, gpointer self);
    void forward(Encoding e, GstSample *sample);
    void setValve(Encoding e, bool open);
    void runStateChange(GstState state, bool restart);

    serveconfig::Camera config_;
    SourceOptions source_;
    GstElement *pipeline_ = nullptr;
    GstElement *src_ = nullptr;
    GstElement *snapshot_ = nullptr;
    GstElement *sinks_[kEncodings] = {nullptr, nullptr};
    GstElement *valves_[kEncodings] = {nullptr, nullptr};
    guint busWatch_ = 0;

    mutable std::mutex outputsLock_;
    std::vector<Output> outputs_[kEncodings];

    std::thread stateThread_;           // the latest state change; joined before the next
    std::atomic<bool> stateBusy_{false};
    bool stopping_ = false;

    // Main thread only.
    QString state_ = QStringLiteral("opening");
    QString error_;
    unsigned losses_ = 0;
    int width_ = 0, height_ = 0;
    double fps_ = 0;
    quint64 lastDelivered_ = 0;
    std::chrono::steady_clock::time_point lastTick_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point goneAt_{};
};

#endif
