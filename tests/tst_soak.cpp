// Loss and recovery soak: several cameras stream colour and monochrome while the host polls them;
// the simulator disconnects and reconnects cameras at random moments (seeded; the seed is
// printed), and the host answers each loss with CameraLost and CameraRestart. Start/stop and
// RestoreDefaultSettings cycles and objects destroyed and made anew while streaming are mixed in.
// Every lost camera must come back with fresh frames, and no delivered image may hold parts of
// two frames. After a warm-up the process's threads, open descriptors and resident memory are
// sampled, and again when every camera is back at the end: threads and descriptors must not
// grow, nor memory by more than 16 MiB (in builds without a sanitizer, whose allocators hold
// freed memory back by design). SOAK_SECONDS (default 30), SOAK_CYCLES (disconnects to reach
// at least, default 0) and SOAK_SEED choose the run.
#include "fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <unistd.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif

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

struct Resources {
    qint64 residentKiB = 0;
    int threads = 0;
    int descriptors = 0;
};

Resources sampleResources()
{
    Resources r;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly))
        r.residentKiB = statm.readAll().split(' ').value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
    const auto entries = QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System;
    r.threads = int(QDir(QStringLiteral("/proc/self/task")).entryList(entries).size());
    r.descriptors = int(QDir(QStringLiteral("/proc/self/fd")).entryList(entries).size());
    return r;
}

constexpr qint64 kResidentGrowthKiB = 16 * 1024;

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
        s.image.assign(size_t(s.width) * s.height * (s.color ? 4 : 1), 0);
        if (!s.camera->CameraOpen() || !s.camera->CameraStart())
            markLost(s); // the camera is gone at this moment: recover it like a loss
        else
            followSize(s);
    }

    // The image the host polls into has the size of the open camera, which a reset to defaults
    // or a return may change.
    static void followSize(Slot &s)
    {
        int width = 0, height = 0;
        s.camera->GetImageResolution(width, height);
        if (width > 0 && height > 0) {
            s.width = width;
            s.height = height;
        }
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
                followSize(s);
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

    // Reconnects every camera and polls until each is back with fresh frames (at most 15 s).
    bool settle()
    {
        for (Slot &s : cameras)
            camsim::reconnect(s.name.toStdString());
        QElapsedTimer waited;
        waited.start();
        auto allBack = [&] {
            for (const Slot &s : cameras)
                if (s.lost || s.awaitingFresh)
                    return false;
            return true;
        };
        while (!allBack() && waited.elapsed() < 15000)
            pollFor(50);
        return allBack();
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

        // Eight cameras, colour and monochrome in turn, of assorted sizes and rates.
        constexpr int count = 8;
        const int sizes[count][2] = {{64, 48}, {80, 60}, {48, 32}, {32, 24}, {96, 64}, {40, 30}, {72, 40}, {56, 56}};
        const int rates[count] = {60, 60, 45, 30, 50, 40, 35, 55};
        std::string json = R"({"cameras": [)";
        cameras.resize(count);
        for (int i = 0; i < count; ++i) {
            Slot &c = cameras[size_t(i)];
            c.color = i % 2 == 0;
            c.name = QStringLiteral("SOAK-%1%2").arg(c.color ? 'C' : 'M').arg(i);
            c.width = sizes[i][0];
            c.height = sizes[i][1];
            json += QStringLiteral(R"(%1{"name": "%2", "width": %3, "height": %4, "color": %5, "fps": %6})")
                        .arg(i ? "," : "").arg(c.name).arg(c.width).arg(c.height)
                        .arg(c.color ? "true" : "false").arg(rates[i]).toStdString();
        }
        fixture::scenario(json + "]}");
        clock.start();
        for (Slot &c : cameras)
            makeCamera(c);

        // Warm-up: every camera lost and back once, so that the simulator's event thread and
        // every lazily made structure exist before the first sample.
        for (Slot &c : cameras)
            camsim::disconnect(c.name.toStdString());
        auto allLostOnce = [&] {
            for (const Slot &c : cameras)
                if (c.losses == 0)
                    return false;
            return true;
        };
        QElapsedTimer waited;
        waited.start();
        while (!allLostOnce() && waited.elapsed() < 15000)
            pollFor(20);
        QVERIFY2(allLostOnce(), "a warm-up loss did not reach the host");
        QVERIFY2(settle(), "the cameras did not come back after the warm-up");
        camsim::clearJournal();
        const Resources before = sampleResources();
        const qint64 cyclesWanted = qEnvironmentVariableIntValue("SOAK_CYCLES");

        qint64 disconnects = 0, cycles = 0, restores = 0, replacements = 0;
        while (clock.elapsed() < seconds * 1000 || disconnects < cyclesWanted) {
            pollFor(random.bounded(50, 400));
            // The journal records every call by design; the soak keeps it from growing.
            camsim::clearJournal();
            Slot &s = cameras[random.bounded(int(cameras.size()))];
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
                    followSize(s);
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
        const bool allBack = settle();
        camsim::clearJournal();
        const Resources after = sampleResources();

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
        std::printf("soak: resources after the warm-up and at the end: threads %d -> %d, descriptors %d -> %d, "
                    "resident memory %lld -> %lld KiB (%+lld KiB)\n",
                    before.threads, after.threads, before.descriptors, after.descriptors, before.residentKiB,
                    after.residentKiB, after.residentKiB - before.residentKiB);
        std::fflush(stdout);
        QVERIFY(allBack);
        QCOMPARE(after.threads, before.threads);
        QCOMPARE(after.descriptors, before.descriptors);
#ifndef SOAK_SANITIZED
        QVERIFY2(after.residentKiB - before.residentKiB <= kResidentGrowthKiB,
                 qPrintable(QString("resident memory grew by %1 KiB").arg(after.residentKiB - before.residentKiB)));
#endif
        for (Slot &s : cameras)
            s.camera.reset();
    }
};

QTEST_GUILESS_MAIN(SoakTest)
#include "tst_soak.moc"
