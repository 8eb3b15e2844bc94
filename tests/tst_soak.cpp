// Loss and recovery soak: several cameras stream colour and monochrome while the host polls them;
// the simulator disconnects and reconnects cameras at random moments (seeded; the seed is
// printed), and the host answers each loss with CameraLost and CameraRestart. Start/stop and
// RestoreDefaultSettings cycles and objects destroyed and made anew while streaming are mixed in.
// Every lost camera must come back with fresh frames, and no delivered image may hold parts of
// two frames. SOAK_SECONDS (default 30) and SOAK_SEED choose the run.
#include "fixture.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <vector>

namespace {

struct Slot {
    QString name;
    bool color = false;
    int width = 0, height = 0;
    fixture::CameraPtr camera;
    int generation = 0;        // bumped whenever the object is replaced
    bool lost = false;         // waiting for the camera to come back
    qint64 retryAt = 0;
    uint32_t stampAtLoss = 0;
    bool awaitingFresh = false;
    uint32_t lastStamp = 0;
    qint64 fetched = 0, losses = 0, recoveries = 0, torn = 0;
    std::vector<unsigned char> image;
};

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

    std::vector<Slot> cameras;
    QElapsedTimer clock;

    void makeCamera(Slot &s)
    {
        s.camera = fixture::camera(s.name);
        ++s.generation;
        const int generation = s.generation;
        Slot *slot = &s;
        // The SDK's thread emits; the host handles the loss on its own thread.
        connect(s.camera.get(), &CameraInterface::sigCameraLost, this, [this, slot, generation] {
            if (slot->generation == generation)
                markLost(*slot);
        }, Qt::QueuedConnection);
        s.camera->SetColor(s.color);
        if (!s.camera->CameraOpen() || !s.camera->CameraStart())
            markLost(s); // the camera is gone at this moment: recover it like a loss
        s.image.assign(size_t(s.width) * s.height * (s.color ? 4 : 1), 0);
    }

    void markLost(Slot &s)
    {
        if (s.lost)
            return;
        s.lost = true;
        ++s.losses;
        s.stampAtLoss = s.lastStamp;
        s.camera->CameraLost();
        s.retryAt = clock.elapsed() + 50;
    }

    void service(Slot &s)
    {
        if (s.lost) {
            if (clock.elapsed() < s.retryAt)
                return;
            if (s.camera->CameraRestart()) {
                s.lost = false;
                s.awaitingFresh = true;
                ++s.recoveries;
            } else {
                s.camera->CameraLost();
                s.retryAt = clock.elapsed() + 100;
            }
            return;
        }
        if (!s.camera->GetImage(s.image.data()))
            return;
        const int bpp = s.color ? 4 : 1;
        const int64_t pixels = int64_t(s.width) * s.height;
        const uint32_t first = camsim::readStamp(s.image.data(), pixels, bpp, false);
        const uint32_t last = camsim::readStamp(s.image.data(), pixels, bpp, true);
        if (first != last)
            ++s.torn;
        if (s.awaitingFresh && first > s.stampAtLoss)
            s.awaitingFresh = false;
        s.lastStamp = first;
        ++s.fetched;
    }

    void pollFor(qint64 ms)
    {
        const qint64 until = clock.elapsed() + ms;
        while (clock.elapsed() < until) {
            QCoreApplication::processEvents();
            for (Slot &s : cameras)
                service(s);
            QThread::msleep(2);
        }
    }

private slots:
    void camerasComeBackWhole()
    {
        const int seconds = qEnvironmentVariableIsSet("SOAK_SECONDS") ? qEnvironmentVariableIntValue("SOAK_SECONDS") : 30;
        const quint32 seed = qEnvironmentVariableIsSet("SOAK_SEED") ? qgetenv("SOAK_SEED").toUInt()
                                                                     : QRandomGenerator::global()->generate();
        std::printf("soak: seed %u, %d s (repeat with SOAK_SEED=%u)\n", seed, seconds, seed);
        std::fflush(stdout);
        QRandomGenerator random(seed);

        fixture::scenario(R"({"cameras": [
            {"name": "SOAK-C0", "width": 64, "height": 48, "color": true, "fps": 60},
            {"name": "SOAK-M1", "width": 80, "height": 60, "color": false, "fps": 60},
            {"name": "SOAK-C2", "width": 48, "height": 32, "color": true, "fps": 45},
            {"name": "SOAK-M3", "width": 32, "height": 24, "color": false, "fps": 30}]})");
        cameras.resize(4);
        const QStringList names{"SOAK-C0", "SOAK-M1", "SOAK-C2", "SOAK-M3"};
        const int sizes[4][2] = {{64, 48}, {80, 60}, {48, 32}, {32, 24}};
        clock.start();
        for (int i = 0; i < 4; ++i) {
            cameras[i].name = names[i];
            cameras[i].color = i % 2 == 0;
            cameras[i].width = sizes[i][0];
            cameras[i].height = sizes[i][1];
            makeCamera(cameras[i]);
        }

        qint64 disconnects = 0, cycles = 0, restores = 0, replacements = 0;
        while (clock.elapsed() < seconds * 1000) {
            pollFor(random.bounded(50, 400));
            Slot &s = cameras[random.bounded(4)];
            switch (random.bounded(10)) {
            case 0: case 1: case 2: case 3: // a loss, back after a while
                camsim::disconnect(s.name.toStdString(), random.bounded(0, 100));
                camsim::reconnect(s.name.toStdString(), random.bounded(150, 900));
                ++disconnects;
                break;
            case 4: case 5:
                if (!s.lost) {
                    s.camera->CameraStop();
                    if (random.bounded(2))
                        pollFor(random.bounded(0, 200));
                    if (!s.camera->CameraStart())
                        markLost(s);
                    ++cycles;
                }
                break;
            case 6: case 7:
                if (!s.lost) {
                    QJsonObject settings{{"isHMirror", 1}, {"isWDR", true}};
                    s.camera->RestoreDefaultSettings(settings, 0);
                    ++restores;
                }
                break;
            default: // the object goes while streaming, a new one takes its place
                s.camera.reset();
                s.lost = false;
                s.awaitingFresh = false;
                makeCamera(s);
                ++replacements;
                break;
            }
        }

        // Settle: once every scheduled disconnect and reconnect has happened (the longest delay
        // is 900 ms), every camera is connected again and must come back with fresh frames.
        pollFor(1000);
        for (Slot &s : cameras)
            camsim::reconnect(s.name.toStdString());
        QElapsedTimer settle;
        settle.start();
        auto allBack = [&] {
            for (const Slot &s : cameras)
                if (s.lost || s.awaitingFresh)
                    return false;
            return true;
        };
        while (!allBack() && settle.elapsed() < 15000)
            pollFor(50);

        std::printf("soak: %lld disconnects, %lld start/stop cycles, %lld restores, %lld replacements\n",
                    disconnects, cycles, restores, replacements);
        for (const Slot &s : cameras) {
            std::printf("soak: %s fetched %lld, lost %lld, recovered %lld, torn %lld\n", qPrintable(s.name),
                        s.fetched, s.losses, s.recoveries, s.torn);
            camsim::CameraState state;
            camsim::cameraState(s.name.toStdString(), &state);

            QVERIFY2(!s.lost && !s.awaitingFresh,
                     qPrintable(QString("%1 did not come back with fresh frames: lost %2, awaiting %3, sdk connected %4 "
                                        "open %5 streaming %6, last stamp %7, at loss %8, delivered %9")
                                    .arg(s.name).arg(s.lost).arg(s.awaitingFresh).arg(state.connected).arg(state.open)
                                    .arg(state.streaming).arg(s.lastStamp).arg(s.stampAtLoss).arg(state.framesDelivered)));
            QCOMPARE(s.torn, 0);
            QVERIFY(s.fetched > 0);
        }
        std::fflush(stdout);
        for (Slot &s : cameras)
            s.camera.reset();
    }
};

QTEST_GUILESS_MAIN(SoakTest)
#include "tst_soak.moc"
