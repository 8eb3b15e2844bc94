// The camera session on a thread of its own, as hosts without a Qt event loop use it (there is
// no QCoreApplication in this program): frames waited for from several threads, a wait ended
// from another thread, a loss and a return told as events, a return at another size, the end of
// a recovery, and a close while a host waits.
#include "fixture.h"
#include "sessionthread.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Gives the settings the tests start from: the plug-in path compiled in as DO3THINK_PLUGIN_PATH
// and the camera's name. A test that needs something else changes the returned copy before open().
SessionThread::Options options(const char *camera)
{
    SessionThread::Options o;
    o.pluginPath = QStringLiteral(DO3THINK_PLUGIN_PATH);
    o.camera = QString::fromUtf8(camera);
    return o;
}

// Events as the listener heard them, for any thread to read.
struct Heard {
    // Guards events, because the listener appends to the list while the test thread polls it
    // through kinds().
    std::mutex lock;
    std::vector<SessionThread::Event> events;

    // The returned listener keeps a pointer to this object, so a Heard must outlive the session it
    // is given to. The tests declare it before the SessionThread, which makes it the later of the
    // two to be destroyed.
    SessionThread::Listener listener()
    {
        return [this](const SessionThread::Event &e) {
            std::lock_guard<std::mutex> locker(lock);
            events.push_back(e);
        };
    }
    // Copies the kinds out under the lock, so a test can compare them while further events still
    // arrive. A kind that is neither Lost nor Back is shown as "gone".
    QStringList kinds()
    {
        std::lock_guard<std::mutex> locker(lock);
        QStringList k;
        for (const auto &e : events)
            k << (e.kind == SessionThread::Event::Lost ? "lost" : e.kind == SessionThread::Event::Back ? "back" : "gone");
        return k;
    }
};

// Sized from what the session reports at the time of the call, so it is called after open() and
// again after a return at another size.
std::vector<unsigned char> buffer(const SessionThread &s)
{
    return std::vector<unsigned char>(size_t(s.imageBytes()));
}

// The reader wants a count of pixels, not bytes: a 32 by 16 colour image has 2048 bytes, and 2048
// / 4 gives 512 pixels. The last argument chooses which of the image's two stamps is read;
// aReturnAtAnotherSize compares both.
uint32_t stampOf(const std::vector<unsigned char> &image, int bytesPerPixel)
{
    return camsim::readStamp(image.data(), int64_t(image.size()) / bytesPerPixel, bytesPerPixel, false);
}

} // namespace

class SessionThreadTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so they all begin with the
    // same two cameras. The message expected in openFails_data names both of them.
    void init()
    {
        fixture::scenario("{\"cameras\": [{\"name\": \"T0\", \"width\": 32, \"height\": 16, \"fps\": 50},"
                          "{\"name\": \"T1\", \"width\": 24, \"height\": 8, \"fps\": 50, \"color\": false}]}");
    }

    void framesWaitedForFromTwoThreads()
    {
        SessionThread colour, mono;
        QString error;
        QVERIFY2(colour.open(options("T0"), &error), qPrintable(error));
        SessionThread::Options o = options("T1");
        // T1 is a mono camera in the scenario, and this session is asked for mono images too. That
        // makes one byte per pixel, 24 * 8 = 192 bytes, against four bytes per pixel for the
        // colour session.
        o.color = false;
        QVERIFY2(mono.open(o, &error), qPrintable(error));
        QCOMPARE(colour.size(), QSize(32, 16));
        QCOMPARE(colour.imageBytes(), 32 * 16 * 4);
        QCOMPARE(mono.imageBytes(), 24 * 8);
        // Reports failure by its return value, since the QVERIFY macros return without a value and
        // so do not fit in a function that returns bool. The test thread checks the results
        // through the futures.
        const auto grab = [](SessionThread *s, int bpp) {
            std::vector<unsigned char> image = buffer(*s);
            uint32_t last = 0;
            for (int i = 0; i < 5; ++i) {
                if (s->nextFrame(image.data(), qint64(image.size()), 5000) != SessionThread::Wait::Frame)
                    return false;
                const uint32_t stamp = stampOf(image, bpp);
                // The first stamp has nothing before it to be compared with, so the check begins
                // at the second image.
                if (i > 0 && stamp <= last) // each wait gives a newer image
                    return false;
                last = stamp;
            }
            return true;
        };
        // The futures are declared after the sessions and are therefore destroyed first.
        // Destroying one waits for its task, so a session cannot go away under a running grab even
        // when a check fails early.
        auto a = std::async(std::launch::async, grab, &colour, 4);
        auto b = std::async(std::launch::async, grab, &mono, 1);
        QVERIFY(a.get());
        QVERIFY(b.get());
        // Delivered counts the images handed to a waiting host, exactly the five grabs above.
        // Published may be higher, since the camera keeps producing between two waits.
        QCOMPARE(colour.counts().delivered, 5);
        QVERIFY(colour.counts().published >= 5);
    }

    void aWaitEndsWhenInterrupted()
    {
        SessionThread s;
        s.set(CameraSession::Switch::TriggerMode, true); // no frames until a trigger
        QString error;
        QVERIFY2(s.open(options("T0"), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        // Takes whatever frames are still to be had and stops at the first wait that brings none.
        // At 50 frames a second 300 ms is fifteen periods, so silence for that long means the
        // stream has really stopped.
        while (s.nextFrame(image.data(), qint64(image.size()), 300) == SessionThread::Wait::Frame) {
        }
        // No timeout is passed here, so the wait has no time limit given by the test. The check on
        // the next line shows that it is still blocked after 300 ms.
        auto waiting = std::async(std::launch::async, [&] { return s.nextFrame(image.data(), qint64(image.size())); });
        QCOMPARE(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        QElapsedTimer clock;
        clock.start();
        s.interrupt();
        QCOMPARE(waiting.get(), SessionThread::Wait::Interrupted);
        QVERIFY(clock.elapsed() < 1000);
        // An interrupt stays in force: a wait begun after it ends as well, until resume() is
        // called. Without the resume() below, the triggered frame would not be delivered.
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size())), SessionThread::Wait::Interrupted);
        s.resume();
        QVERIFY(camsim::trigger("T0"));
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 5000), SessionThread::Wait::Frame);
    }

    void aLossAndAReturnAreTold()
    {
        Heard heard;
        SessionThread s(heard.listener());
        s.set(CameraSession::Switch::MirrorHorizontally, true);
        QString error;
        QVERIFY2(s.open(options("T0"), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 5000), SessionThread::Wait::Frame);
        QVERIFY(camsim::disconnect("T0"));
        QTRY_COMPARE(heard.kinds(), QStringList{"lost"});
        // While the camera is away and may still return, a wait ends as timed out and not as
        // ended, so the host knows to go on waiting.
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 300), SessionThread::Wait::TimedOut);
        QVERIFY(camsim::reconnect("T0"));
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 10000), SessionThread::Wait::Frame);
        // Compared at once, without polling: the "back" event has to be told before the first
        // frame after the return is delivered.
        QCOMPARE(heard.kinds(), (QStringList{"lost", "back"}));
        QCOMPARE(heard.events.at(1).camera, QStringLiteral("T0"));
        QCOMPARE(heard.events.at(1).size, QSize(32, 16));
        QCOMPARE(s.counts().reconnections, 1);
        camsim::CameraState state;
        QVERIFY(camsim::cameraState("T0", &state));
        // The simulated camera returns with its power-on defaults unless the scenario says
        // otherwise, so a mirrored state here means that the session applied the switch a second
        // time.
        QVERIFY(state.flipHorizontal); // set before the open, and again after the return
    }

    void aReturnAtAnotherSize()
    {
        SessionThread s;
        QString error;
        QVERIFY2(s.open(options("T0"), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 5000), SessionThread::Wait::Frame);
        // Chosen before the loss, so that the size is in place when the camera comes back.
        QVERIFY(camsim::returnAtResolution("T0", 40, 20));
        QVERIFY(camsim::disconnect("T0"));
        QVERIFY(camsim::reconnect("T0", 300));
        // The old buffer holds 32 * 16 * 4 = 2048 bytes and the new image needs 40 * 20 * 4 =
        // 3200. The wait therefore reports the new size in place of a frame, and the host makes a
        // new buffer before it asks again.
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 10000), SessionThread::Wait::Resized);
        QCOMPARE(s.size(), QSize(40, 20));
        image = buffer(s);
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 5000), SessionThread::Wait::Frame);
        QCOMPARE(camsim::readStamp(image.data(), 40 * 20, 4, true), stampOf(image, 4)); // whole, not torn
    }

    void theEndOfARecovery_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<int>("recoveryMs");
        // With no recovery to wait for, the bound on the elapsed time below is zero and cannot
        // fail; the second row is the one that tests the duration.
        QTest::newRow("reconnect off") << false << 0;
        QTest::newRow("time runs out") << true << 700;
    }
    void theEndOfARecovery()
    {
        QFETCH(bool, reconnect);
        QFETCH(int, recoveryMs);
        Heard heard;
        SessionThread s(heard.listener());
        SessionThread::Options o = options("T0");
        o.reconnect = reconnect;
        o.recoveryMs = recoveryMs;
        QString error;
        QVERIFY2(s.open(o, &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 5000), SessionThread::Wait::Frame);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(camsim::disconnect("T0"));
        // The 20 second limit is far above the 700 ms of recovery, so the result comes from the
        // session giving up and not from the wait's own timeout.
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 20000), SessionThread::Wait::Ended);
        QVERIFY(clock.elapsed() >= recoveryMs);
        QVERIFY(s.lostForGood());
        // Both events have been told by the time the wait returns, and no "back" stands between
        // them.
        QCOMPARE(heard.kinds(), (QStringList{"lost", "gone"}));
    }

    void closeWhileAHostWaits()
    {
        SessionThread s;
        s.set(CameraSession::Switch::TriggerMode, true);
        QString error;
        QVERIFY2(s.open(options("T0"), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        // Frames that arrived before trigger mode took hold are passed over, so the value returned
        // is the first result that is not a frame. The lambda uses s and image by reference, and
        // the test collects its result before either goes out of scope.
        auto waiting = std::async(std::launch::async, [&] {
            SessionThread::Wait w;
            while ((w = s.nextFrame(image.data(), qint64(image.size()))) == SessionThread::Wait::Frame) {
            }
            return w;
        });
        // Gives the other thread time to enter its wait, so that close() meets a host that is
        // really blocked.
        QTest::qSleep(200);
        s.close();
        QCOMPARE(waiting.get(), SessionThread::Wait::Ended);
        camsim::CameraState state;
        QVERIFY(camsim::cameraState("T0", &state));
        QVERIFY(!state.open);
        s.set(CameraSession::Parameter::Gain, 3); // after close: nothing to reach, nothing breaks
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size()), 100), SessionThread::Wait::Ended);
    }

    // The first row's message lists the cameras of init() with their indices, so a change to that
    // scenario changes the text expected here.
    void openFails_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("says");
        QTest::newRow("no such camera") << "NOPE" << DO3THINK_PLUGIN_PATH << "no camera NOPE; known cameras: T0 (0), T1 (1)";
        QTest::newRow("no plug-in") << "T0" << "/nonexistent/libdo3think.so"
                                    << "cannot load the plug-in /nonexistent/libdo3think.so: no such file";
    }
    // Cameras opened by name in one process share one discovery (each discovery moves every
    // network camera seen before to a new address, a probe each); a camera the last discovery
    // did not list is looked for in a new one.
    void camerasOfOneProcessShareADiscovery()
    {
        // Counts the journal's calls that read a network record and divides by four in whole
        // numbers: four reads are one discovery, eight are two, and three would count as none.
        const auto discoveries = [] {
            int n = 0;
            for (const std::string &call : camsim::journalTexts("dvpConfigEx"))
                n += call.find(", 4352,") != std::string::npos;
            return n / 4; // each discovery reads the four cameras' network records
        };
        fixture::scenario("{\"cameras\": [{\"name\": \"C0\"}, {\"name\": \"C1\"}, {\"name\": \"C2\"}, {\"name\": \"C3\"}]}");
        // Cleared after the scenario is loaded, so only the calls of the four opening threads are
        // counted.
        camsim::clearJournal();
        QString error;
        // The sessions are held by pointer, so the address given to a thread stays valid while the
        // vector grows.
        std::vector<std::unique_ptr<SessionThread>> open;
        std::vector<std::thread> openers;
        std::atomic<int> opened{0};
        for (const char *name : {"C0", "C1", "C2", "C3"}) {
            open.push_back(std::make_unique<SessionThread>());
            SessionThread *s = open.back().get();
            openers.emplace_back([s, name, &opened] {
                QString why;
                // A successful open adds 1 and a failed one 0. The counter is atomic because four
                // threads add to it, and each thread has an error string of its own.
                opened += s->open(options(name), &why);
            });
        }
        for (auto &t : openers)
            t.join();
        QCOMPARE(opened.load(), 4);
        QVERIFY2(discoveries() <= 1, qPrintable(QString::number(discoveries())));
        open.clear();
        // The discovery shared above did not list T2, so opening it succeeds only if the session
        // looks again.
        fixture::scenario("{\"cameras\": [{\"name\": \"C0\"}, {\"name\": \"T2\", \"width\": 24, \"height\": 8}]}");
        SessionThread late;
        QVERIFY2(late.open(options("T2"), &error), qPrintable(error));
        QCOMPARE(late.size(), QSize(24, 8));
    }

    void openFails()
    {
        QFETCH(QString, camera);
        QFETCH(QString, plugin);
        QFETCH(QString, says);
        SessionThread s;
        SessionThread::Options o = options(camera.toUtf8().constData());
        o.pluginPath = plugin;
        QString error;
        QVERIFY(!s.open(o, &error));
        QCOMPARE(error, says);
        std::vector<unsigned char> image(16);
        // After a failed open there is nothing to wait for, so the result is Ended rather than
        // TimedOut, and the small buffer is never filled.
        QCOMPARE(s.nextFrame(image.data(), 16, 100), SessionThread::Wait::Ended);
    }
};

QTEST_APPLESS_MAIN(SessionThreadTest)
#include "tst_sessionthread.moc"
