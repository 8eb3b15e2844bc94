// A host that exits while its colour cameras still stream: its camera list is a static that
// the exit handlers destroy last, after a handler of its own that takes a while (as a host's
// flushing of its files would), so that the grab threads run on through every exit handler
// registered after the list. Nothing they touch may be gone by then; under the sanitizers any
// read of freed memory ends the program with a report, and the test with it.
#include "fixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::vector<fixture::CameraPtr> cameras; // destroyed by the exit handlers, last

void slowExitWork()
{
    QThread::msleep(400);
}

} // namespace

int main()
{
    std::atexit(slowExitWork);
    std::string json = R"({"cameras": [)";
    constexpr int kCameras = 4;
    for (int i = 0; i < kCameras; ++i)
        json += std::string(i ? "," : "") + R"({"name": "EXIT-)" + std::to_string(i)
                + R"(", "width": 640, "height": 480, "fps": 30})";
    fixture::scenario(json + "]}");
    for (int i = 0; i < kCameras; ++i) {
        fixture::CameraPtr camera = fixture::camera(QStringLiteral("EXIT-%1").arg(i));
        camera->SetColor(true);
        if (!camera->CameraOpen() || !camera->CameraStart()) {
            std::fprintf(stderr, "exitstreaming: camera EXIT-%d did not open and start\n", i);
            return 1;
        }
        cameras.push_back(std::move(camera));
    }
    // Every camera delivers, and goes on streaming for a while, before the host exits.
    for (auto &camera : cameras) {
        std::vector<unsigned char> image = fixture::imageBuffer(camera.get(), 4);
        if (!fixture::waitForImage(camera.get(), image)) {
            std::fprintf(stderr, "exitstreaming: a camera delivered no image\n");
            return 1;
        }
    }
    QThread::msleep(1500);
    std::printf("exitstreaming: %d colour cameras streaming at exit\n", kCameras);
    return 0;
}
