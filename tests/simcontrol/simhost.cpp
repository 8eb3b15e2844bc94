// A small host for the simulator's control endpoint's tests: streams one camera through the
// hosts' camera session and prints, one JSON line each, every image it gets (its size and the
// frame number drawn in it) and every loss and return. Ends when its standard input closes.
#include "camerasession.h"
#include "camsim.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

std::mutex printing;

void say(const QJsonObject &line)
{
    std::lock_guard<std::mutex> guard(printing);
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: simhost CAMERA [--trigger]\n");
        return 1;
    }
    CameraSession session([](const CameraSession::Event &e) {
        if (e.kind == CameraSession::Event::Lost)
            say({{"event", "lost"}});
        else if (e.kind == CameraSession::Event::Back)
            say({{"event", "back"}, {"width", e.size.width()}, {"height", e.size.height()}});
    });
    CameraSession::Options options;
    options.plugin.pluginPath = QStringLiteral(DO3THINK_PLUGIN_PATH);
    options.camera = args.at(1);
    options.color = false;
    options.recoveryMs = 0; // for as long as the test takes
    QString error;
    if (!session.open(options, &error)) {
        std::fprintf(stderr, "simhost: %s\n", qPrintable(error));
        return 2;
    }
    if (args.contains("--trigger")) {
        session.set(CameraSession::Switch::TriggerMode, true);
        session.settle();
    }
    say({{"ready", true}, {"pid", double(::getpid())}});

    std::atomic<bool> stop{false};
    std::thread input([&] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        stop = true;
        session.interrupt();
    });
    std::unique_ptr<unsigned char[]> image;
    qint64 bytes = 0;
    while (!stop) {
        if (bytes != session.imageBytes()) {
            bytes = session.imageBytes();
            image.reset(new unsigned char[size_t(qMax<qint64>(bytes, 1))]);
        }
        const CameraSession::Wait got = session.nextFrame(image.get(), bytes, 200);
        if (got == CameraSession::Wait::Ended)
            break;
        if (got != CameraSession::Wait::Frame)
            continue;
        const QSize size = session.size();
        say({{"frame", true}, {"width", size.width()}, {"height", size.height()},
             {"number", double(camsim::readFrameNumber(image.get(), size.width(), size.height(), 1,
                                                       bytes / qMax(1, size.height())))}});
    }
    input.join();
    session.close();
    return 0;
}
