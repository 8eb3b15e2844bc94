// The simulated SDK on its own: scenario files, frame timing, disconnect events on the SDK's own
// thread, fault injection and the journal.
#include "camsim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro of its own, while Clang answers through
// __has_feature. Both lead to one macro, so the later tests need a single check before they use
// the poisoning interface or choose a time bound.
#define SIMULATOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in an #if of its own, since a preprocessor without __has_feature could
// not parse the call even behind a defined() in the same condition.
#define SIMULATOR_TEST_ASAN 1
#endif
#endif
#ifdef SIMULATOR_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::string camera(const std::string &name, const std::string &extra = {})
{
    // The extra text lands inside the camera object right after its last member, so it must begin
    // with a comma, as in `, "color": false`. The 50 frames a second give one frame every 20 ms,
    // which the timeouts of the tests build on.
    return R"({"cameras": [{"name": ")" + name + R"(", "width": 32, "height": 16, "fps": 50)"
           + extra + "}]}";
}

// A scenario's JSON object with SDK behaviours chosen: `sdk` is the "sdk" object.
std::string withSdk(const std::string &sdk, const std::string &scenario)
{
    // substr(1) drops the scenario's opening brace so that its members follow the "sdk" member in
    // one object. The scenario must therefore start with the brace itself, with no blank before
    // it, and hold at least one member, or the comma would be left dangling.
    return "{\"sdk\": " + sdk + ", " + scenario.substr(1);
}

// The "sdk" object with one behaviour chosen: {"key": "choice"}.
std::string sdkChoice(const std::string &key, const std::string &choice)
{
    // Key and choice are pasted in without escaping, so neither may contain a quote or a
    // backslash.
    return "{\"" + key + "\": \"" + choice + "\"}";
}

// Refreshes the camera list, opens the camera and starts its stream. The result is 0 when the open
// fails. The status of dvpStart is dropped, so a handle other than 0 proves the open but not a
// running stream. journalRecordsArguments() expects exactly these three calls in this order, so a
// call added here changes its list.
dvpHandle openStreaming(const char *name)
{
    uint32_t count = 0;
    dvpRefresh(&count);
    dvpHandle handle = 0;
    if (dvpOpenByName(name, 1, &handle) != DVP_STATUS_OK)
        return 0;
    dvpStart(handle);
    return handle;
}

// What a callback leaves for the test that registered it. The callback runs on a thread of the
// simulator while the test polls, hence the atomics. The thread id is a plain member and may be
// read only after `calls` has been seen to rise.
struct CallbackProbe {
    std::atomic<int> calls{0};
    std::atomic<int> event{0};
    std::thread::id thread;
    std::atomic<bool> threadSet{false};
};

// The context must point to a CallbackProbe that lives as long as the callback can run. The tests
// keep theirs on the stack and close the handle before the probe goes out of scope.
int32_t recordCallback(dvpHandle, dvpEvent event, void *context, int32_t, dvpVariant *)
{
    auto *probe = static_cast<CallbackProbe *>(context);
    probe->thread = std::this_thread::get_id();
    probe->threadSet = true;
    probe->event = event;
    // The counter rises last: a test that sees the new count also sees the thread id and the event
    // stored before it. Counting first would let the test read the thread id while it is being
    // written.
    ++probe->calls;
    return 0;
}

} // namespace

// Every test drives the same simulator state of the process, through the SDK's C functions on one
// side and the camsim control functions on the other. Qt Test calls the private slots, takes a
// slot whose name ends in _data as the table for the slot without that ending, and runs init()
// before each row.
class SimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    // Two tests start this program again as a child with CAMSIM_CHILD set. The child skips the
    // reset so that its first SDK call meets the simulator as the process started it. Everywhere
    // else the reset brings back the default scenario and keeps one test's cameras and faults out
    // of the next.
    void init()
    {
        if (!qEnvironmentVariableIsSet("CAMSIM_CHILD"))
            camsim::reset();
    }

    void defaultScenarioHasTwoUsbCameras()
    {
        uint32_t count = 0;
        QCOMPARE(dvpRefresh(&count), DVP_STATUS_OK);
        QCOMPARE(count, 2u);
        dvpCameraInfo info{};
        QCOMPARE(dvpEnum(0, &info), DVP_STATUS_OK);
        QCOMPARE(QByteArray(info.name), QByteArray("SIM-COLOR-0001"));
        // A camera's identity is not its name, as on real cameras.
        QVERIFY(QByteArray(info.uniqueId) != QByteArray(info.name));
        QVERIFY(!QByteArray(info.uniqueId).isEmpty());
        // The record carries the identity of a camera that does exist, so the refusal is about the
        // kind of camera and not about an identity nobody has.
        dvpNetConfig record{};
        std::memcpy(record.identity, info.uniqueId, sizeof record.identity);
        QCOMPARE(dvpConfigEx(0, 0x1100, 0, &record), DVP_STATUS_NOT_SUPPORTED);
        QCOMPARE(dvpEnum(1, &info), DVP_STATUS_OK);
        QCOMPARE(QByteArray(info.name), QByteArray("SIM-MONO-0002"));
    }

    // A malformed scenario file is reported with its name and the parse error, and the simulator
    // then presents no camera rather than the default ones.
    void malformedScenarioFileIsReported()
    {
        // This branch is the child started further down. The count begins at 99, so an output of
        // count=0 shows that dvpRefresh wrote the value and did not just leave it alone.
        if (qEnvironmentVariableIsSet("CAMSIM_CHILD")) {
            uint32_t count = 99;
            dvpRefresh(&count);
            std::printf("count=%u\n", count);
            std::fflush(stdout);
            return;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("broken.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The comma before the closing brace, and the array and object that are never closed, make
        // this invalid JSON.
        file.write("{\"cameras\": [ {\"name\": \"A\", }");
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The scenario file is named through the environment, so the check takes a process of its
        // own that starts with the variable set. CAMSIM_CHILD sends that process into the branch
        // above and keeps init() from resetting the simulator.
        env.insert("DVP_SIM_CONFIG", path);
        env.insert("CAMSIM_CHILD", "1");
        child.setProcessEnvironment(env);
        // A function name as argument makes Qt Test run that function alone, so the child does not
        // go through the whole suite.
        child.start(QCoreApplication::applicationFilePath(), {"malformedScenarioFileIsReported"});
        QVERIFY(child.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(err.contains(path) && err.contains("offset"), qPrintable(err));
        QVERIFY(QString::fromLocal8Bit(child.readAllStandardOutput()).contains("count=0"));
    }

    // Each row pairs a rejected document with a piece of the expected error text. scenarioErrors()
    // searches for the piece with contains(), so the wording around it may change freely while the
    // quoted part may not.
    void scenarioErrors_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("not json") << "nope" << "offset";
        QTest::newRow("no cameras") << "{}" << "\"cameras\"";
        QTest::newRow("no name") << R"({"cameras":[{"width":5}]})" << "name";
        QTest::newRow("bad width") << R"({"cameras":[{"name":"a","width":0}]})" << "width";
        QTest::newRow("twice") << R"({"cameras":[{"name":"a"},{"name":"a"}]})" << "twice";
        QTest::newRow("range type") << R"({"cameras":[{"name":"a","gain":{"min":"x"}}]})" << "gain: \"min\"";
        // At 1e-10 frames a second one period lasts 1e10 seconds. That is 1e19 nanoseconds, more
        // than the 9.2e18 or so that a signed 64-bit count can hold.
        QTest::newRow("fps too low for the period") << R"({"cameras":[{"name":"a","fps":1e-10}]})" << "\"fps\"";
        // 1e39 is an ordinary double but lies above the largest float, about 3.4e38. The number
        // parses without trouble and has to be refused by a range check.
        QTest::newRow("gain beyond a float") << R"({"cameras":[{"name":"a","gain":{"min":1,"max":1e39,"default":1}}]})"
                                             << "gain: \"max\" is beyond what a float holds";
        QTest::newRow("unknown lost calls") << R"({"sdk":{"lostCalls":"slow"},"cameras":[{"name":"a"}]})"
                                            << "sdk: \"lostCalls\" must be \"fail\" or \"wait\"";
        QTest::newRow("unknown default region") << R"({"sdk":{"defaultRegion":"other"},"cameras":[{"name":"a"}]})"
                                                << "\"same\" or \"smaller\" or \"larger\"";
        QTest::newRow("unknown failed calls") << R"({"sdk":{"failedCalls":"yes"},"cameras":[{"name":"a"}]})"
                                              << "\"leave\" or \"write\"";
        QTest::newRow("unknown locks") << R"({"sdk":{"locks":"none"},"cameras":[{"name":"a"}]})"
                                       << "\"handle\" or \"global\"";
        // The same limit on the negative side: the size of the number counts and not only its
        // upper end.
        QTest::newRow("gain below a float") << R"({"cameras":[{"name":"a","gain":{"min":-1e300,"max":1,"default":1}}]})"
                                            << "gain: \"min\" is beyond";
        QTest::newRow("event at two times") << R"({"cameras":[{"name":"a"}],"events":[{"afterMs":1,"atUnixMs":1,"disconnect":"a"}]})"
                                            << "exclude each other";
        QTest::newRow("event at a fraction of a ms") << R"({"cameras":[{"name":"a"}],"events":[{"atUnixMs":1.5,"disconnect":"a"}]})"
                                                     << "events[0]: \"atUnixMs\"";
        QTest::newRow("event before 1970") << R"({"cameras":[{"name":"a"}],"events":[{"atUnixMs":-1,"disconnect":"a"}]})"
                                           << "events[0]: \"atUnixMs\"";
        QTest::newRow("size on a disconnect") << R"({"cameras":[{"name":"a"}],"events":[{"disconnect":"a","width":8,"height":8}]})"
                                              << "belong to a reconnect";
        QTest::newRow("width without height") << R"({"cameras":[{"name":"a"}],"events":[{"reconnect":"a","width":8}]})"
                                              << "needs \"width\" and \"height\"";
        // Both members are present here and the width is out of range, yet the expected text is
        // the one for a missing height. One message covers both cases.
        QTest::newRow("size out of range") << R"({"cameras":[{"name":"a"}],"events":[{"reconnect":"a","width":0,"height":8}]})"
                                           << "needs \"width\" and \"height\"";
    }
    // Scenario files are read only when they are regular files of a bounded size; nothing
    // blocks or reads without end.
    void scenarioFileBounds_data()
    {
        // The kind is also the path: a value starting with a slash is used as it stands, and the
        // others become names inside a temporary directory. "missing" is the one kind for which
        // nothing is created.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("endless device") << "/dev/zero" << "not a regular file";
        QTest::newRow("fifo without writer") << "fifo" << "not a regular file";
        QTest::newRow("directory") << "dir" << "not a regular file";
        QTest::newRow("over the size bound") << "large" << "larger than 4 MiB";
        QTest::newRow("missing") << "missing" << "No such file";
    }
    void scenarioFileBounds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QString path = kind.startsWith('/') ? kind : dir.filePath(kind);
        // Opening a fifo for reading normally blocks until a writer appears. None ever does here,
        // so a loader that opened it in the plain way would hang the test instead of failing it.
        if (kind == "fifo")
            QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        if (kind == "dir")
            path = dir.path();
        // The padding is 5 << 20 = 5,242,880 bytes against a bound of 4 MiB = 4,194,304. The text
        // around it is well-formed JSON, so the size is what the loader has to object to.
        if (kind == "large") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray text = "{\"cameras\": [], \"pad\": \"";
            text += QByteArray(5 << 20, 'x') + "\"}";
            file.write(text);
        }
        std::string error;
        QVERIFY(!camsim::loadScenarioFile(path.toStdString(), &error));
        QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
    }

    // Events are kept in due order, so a long list runs without a scan per event: 100,000
    // losses and returns of one camera, then the loss of another, which only comes last.
    void manyEventsRunPromptly()
    {
        // All events are due at the same moment, so their order in the list decides the order in
        // which they run. Each pass adds a loss and a return of A: 50,000 passes make 100,000
        // events, and the loss of B is number 100,001.
        std::string json = R"({"cameras": [{"name": "A"}, {"name": "B"}], "events": [)";
        for (int i = 0; i < 50000; ++i)
            json += std::string(i ? "," : "") + R"({"afterMs": 0, "disconnect": "A"},{"afterMs": 0, "reconnect": "A"})";
        json += R"(,{"afterMs": 0, "disconnect": "B"}]})";
        QElapsedTimer timer;
        timer.start();
        QVERIFY(camsim::loadScenario(json));
        // Gives false for an unknown camera as well as for a lost one.
        auto connected = [](const char *name) {
            camsim::CameraState state;
            return camsim::cameraState(name, &state) && state.connected;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!connected("B"), 10000); // a scan per event took 20 s
        qInfo() << "100001 events ran in" << timer.elapsed() << "ms";
        // The last event of A is a return and stands before the loss of B, so once B is gone A has
        // settled as connected.
        QVERIFY(connected("A"));
    }

    // In trigger mode frames come only for triggers; leaving it brings the stream back.
    void triggerModeDeliversOnlyTriggeredFrames()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
        QVERIFY(h != 0);
        dvpFrame frame{};
        void *data = nullptr;
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        QVERIFY(!camsim::trigger("T")); // not in trigger mode: the trigger is lost
        // The switch is made on a running stream. The grab two lines down then has to time out, so
        // no frame of the free-running stream may be handed out after it.
        QCOMPARE(dvpSetTriggerState(h, true), DVP_STATUS_OK);
        QCOMPARE(dvpSetTriggerSource(h, DVP_TRIGGER_SOURCE_SOFTWARE), DVP_STATUS_OK);
        // 300 ms are 15 frame periods of 20 ms, enough for a camera that still ran freely to
        // deliver.
        QCOMPARE(dvpGetFrame(h, &frame, &data, 300), DVP_STATUS_TIME_OUT);
        // Two triggers at once must give two frames and no more: neither may be merged or lost,
        // and the third grab finds nothing.
        QVERIFY(camsim::trigger("T", 2));
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 200), DVP_STATUS_TIME_OUT);
        // A trigger wakes a waiting grab.
        std::thread later([] {
            // The delay gives the main thread time to enter dvpGetFrame first, so the trigger
            // meets a grab that is already waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            camsim::trigger("T");
        });
        QCOMPARE(dvpGetFrame(h, &frame, &data, 5000), DVP_STATUS_OK);
        later.join();
        QCOMPARE(dvpSetTriggerState(h, false), DVP_STATUS_OK);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        dvpClose(h);
    }

    // Runs once for each row of scenarioErrors_data(). The loader must return false and fill in
    // the error text.
    void scenarioErrors()
    {
        QFETCH(QString, json);
        QFETCH(QString, message);
        std::string error;
        QVERIFY(!camsim::loadScenario(json.toStdString(), &error));
        QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
        // init() has just restored the default scenario, so its two cameras must still be there
        // after the refused load.
        uint32_t count = 0;
        dvpRefresh(&count);
        QCOMPARE(count, 2u); // a rejected document changes nothing
    }

    // Frames arrive at the scenario's rate, packed, with a stamp; stop fails a waiting grab at once.
    void framesFollowTheClock()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
        QVERIFY(h);
        dvpSetTargetFormat(h, DVP_FORMAT_RGB24);
        dvpFrame frame{};
        void *data = nullptr;
        const auto start = Clock::now();
        int frames = 0;
        uint32_t lastStamp = 0;
        // The stamp must rise from frame to frame but may skip values, so a slow machine that
        // misses frames does not fail the test. As lastStamp starts at 0, the first stamp has to
        // be at least 1.
        while (frames < 10) {
            QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
            QCOMPARE(frame.format, int32_t(DVP_FORMAT_RGB24));
            // Packed means no padding at the end of a row: 32 x 16 pixels of 3 bytes give 1536
            // bytes.
            QCOMPARE(frame.bytes, 32u * 16u * 3u);
            // The stamp is read twice, with the last argument false and then true, and both
            // readings must agree.
            const uint32_t stamp = camsim::readStamp(static_cast<unsigned char *>(data), 32 * 16, 3, false);
            QCOMPARE(camsim::readStamp(static_cast<unsigned char *>(data), 32 * 16, 3, true), stamp);
            QVERIFY(stamp > lastStamp);
            lastStamp = stamp;
            ++frames;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Ten frames at 50 a second take about 200 ms, or 180 ms if the first one is ready at
        // once. The lower bound catches frames that do not wait for the clock, and the upper one
        // leaves room for a loaded machine.
        QVERIFY2(seconds > 0.15 && seconds < 2.0, qPrintable(QString::number(seconds)));

        // The stopper sleeps for 100 ms so that the main thread can stall the frames and enter the
        // grab. With no frame coming, only the stop can end the wait before its 5 seconds are
        // over, which is what the bound of 2 seconds checks.
        std::thread stopper([h] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            dvpStop(h);
        });
        camsim::stallFrames("T", true);
        const auto waitStart = Clock::now();
        QCOMPARE(dvpGetFrame(h, &frame, &data, 5000), DVP_STATUS_NOT_STREAMING);
        stopper.join();
        QVERIFY(Clock::now() - waitStart < std::chrono::milliseconds(2000));
        dvpClose(h);
    }

    // The counterpart of the stop at the end of framesFollowTheClock(): the wait is ended by
    // closing the handle, and the grab reports an invalid handle instead of a stream that does not
    // run. The second thread has closed the handle, so there is no close at the end.
    void closeFailsAWaitingGrab()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
        camsim::stallFrames("T", true);
        std::thread closer([h] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            dvpClose(h);
        });
        dvpFrame frame{};
        void *data = nullptr;
        const auto waitStart = Clock::now();
        QCOMPARE(dvpGetFrame(h, &frame, &data, 5000), DVP_STATUS_INVALID_HANDLE);
        closer.join();
        QVERIFY(Clock::now() - waitStart < std::chrono::milliseconds(2000));
    }

    void stallTimesOutAndFormatOverride()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
        dvpFrame frame{};
        void *data = nullptr;
        camsim::stallFrames("T", true);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 100), DVP_STATUS_TIME_OUT);
        camsim::stallFrames("T", false);
        // The override is given for one frame. The first grab returns 32 x 16 = 512 bytes of mono,
        // and the second is back at RGB24, which a colour camera delivers here without any call to
        // dvpSetTargetFormat.
        camsim::overrideFrameFormat("T", DVP_FORMAT_MONO8, 1);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        QCOMPARE(frame.format, int32_t(DVP_FORMAT_MONO8));
        QCOMPARE(frame.bytes, 32u * 16u);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        QCOMPARE(frame.format, int32_t(DVP_FORMAT_RGB24));
        dvpClose(h);
    }

    // The disconnect callback runs on the simulator's own thread; the camera leaves the list and
    // its handle turns invalid until it is reconnected and opened again.
    void disconnectCallsBackOnItsOwnThread()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
        CallbackProbe probe;
        QCOMPARE(dvpRegisterEventCallback(h, recordCallback, DVP_EVENT_DISCONNECTED, &probe), DVP_STATUS_OK);
        // The call only arranges the loss, which then happens on another thread. That is why the
        // callback count is polled and not compared once.
        QVERIFY(camsim::disconnect("T", 50));
        QTRY_COMPARE(probe.calls.load(), 1);
        QCOMPARE(probe.event.load(), 7);
        QVERIFY(probe.thread != std::this_thread::get_id());
        // The flag starts as true and the count below as 9, the opposite of what is expected, so a
        // call that wrote nothing would be noticed.
        bool valid = true;
        dvpIsValid(h, &valid);
        QVERIFY(!valid);
        uint32_t count = 9;
        dvpRefresh(&count);
        QCOMPARE(count, 0u);
        dvpHandle again = 0;
        QCOMPARE(dvpOpenByName("T", 1, &again), DVP_STATUS_NOT_FOUND);
        QVERIFY(camsim::reconnect("T"));
        // The return takes effect later than the call as well, so the list is refreshed until the
        // camera shows up again.
        QTRY_VERIFY(dvpRefresh(&count) == DVP_STATUS_OK && count == 1);
        QCOMPARE(dvpOpenByName("T", 1, &again), DVP_STATUS_OK);
        // The lost handle has not been closed and still occupies its value, so the new open has to
        // get another one. Closing h first would free the value, and the two could be equal.
        QVERIFY(again != h);
        dvpClose(h);
        dvpClose(again);
        QVERIFY(!camsim::disconnect("unknown"));
    }

    // After dvpClose returns no callback of that handle runs any more.
    void noCallbackAfterClose()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
        CallbackProbe probe;
        // The probe stays registered when the handle is closed and the loss comes only afterwards.
        // The wait of 100 ms gives a wrongly delivered callback time to show itself, because the
        // absence of a call cannot be polled for.
        dvpRegisterEventCallback(h, recordCallback, DVP_EVENT_DISCONNECTED, &probe);
        dvpClose(h);
        camsim::disconnect("T");
        QTest::qWait(100);
        QCOMPARE(probe.calls.load(), 0);
    }

    void faultsMatchAndExpire()
    {
        // A failed call that writes its out-parameters is a choice of its own (failedCallsWrite).
        QVERIFY(camsim::loadScenario(withSdk(sdkChoice("failedCalls", "leave"), camera("T"))));
        const dvpHandle h = openStreaming("T");
        // This fault carries a status and a count of 1. The first call returns -42 unchanged and
        // uses the fault up, and the second one reaches the real function, which reports 2 for the
        // running stream.
        camsim::Fault once;
        once.function = "dvpGetStreamState";
        once.status = -42;
        once.count = 1;
        camsim::injectFault(once);
        int32_t state = 77;
        QCOMPARE(dvpGetStreamState(h, &state), -42);
        QCOMPARE(state, 77); // a failing call writes nothing
        QCOMPARE(dvpGetStreamState(h, &state), DVP_STATUS_OK);
        QCOMPARE(state, 2);

        // The fault sets neither a status nor a count: the call comes back as DVP_STATUS_UNKNOWN,
        // and clearFaults() removes the fault before the next one. The index ties it to dvpEnum
        // calls for camera 0.
        camsim::Fault indexed;
        indexed.function = "dvpEnum";
        indexed.index = 0;
        camsim::injectFault(indexed);
        dvpCameraInfo info{};
        QCOMPARE(dvpEnum(0, &info), DVP_STATUS_UNKNOWN);
        camsim::clearFaults();
        QCOMPARE(dvpEnum(0, &info), DVP_STATUS_OK);

        camsim::Fault otherHandle;
        otherHandle.function = "dvpStop";
        // The fault names a handle other than h, so it does not match and dvpStop really stops the
        // stream.
        otherHandle.handle = h + 100;
        camsim::injectFault(otherHandle);
        QCOMPARE(dvpStop(h), DVP_STATUS_OK);
        // Sets the state that dvpGetStreamState reports for the camera from here on, without a
        // call on the handle.
        camsim::reportStreamState("T", 1);
        dvpGetStreamState(h, &state);
        QCOMPARE(state, 1);
        dvpClose(h);
    }

    void journalRecordsArguments()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        // The journal is emptied after the load and before the first SDK call, so the list below
        // can be compared as a whole and not just searched.
        camsim::clearJournal();
        const dvpHandle h = openStreaming("T");
        dvpSetAnalogGain(h, 8.5f);
        dvpSetExposure(h, 20000.0);
        dvpSetConfigString(h, "HdrEnable", "false");
        dvpSetFlipHorizontalState(h, true);
        const std::vector<std::string> texts = camsim::journalTexts();
        const QString hs = QString::number(h);
        QStringList got;
        for (const auto &t : texts)
            got << QString::fromStdString(t);
        // The first three entries come from openStreaming(). Out-parameters do not appear:
        // dvpRefresh shows no argument and dvpOpenByName only its name and mode. Numbers are
        // written without needless digits, so 20000.0 reads 20000, and strings stand in quotes.
        QCOMPARE(got, QStringList({"dvpRefresh()", "dvpOpenByName(\"T\", 1)", "dvpStart(" + hs + ")",
                                   "dvpSetAnalogGain(" + hs + ", 8.5)", "dvpSetExposure(" + hs + ", 20000)",
                                   "dvpSetConfigString(" + hs + ", \"HdrEnable\", \"false\")",
                                   "dvpSetFlipHorizontalState(" + hs + ", true)"}));
        // The setters must also have reached the camera and not only the journal. 8.5 has an exact
        // float value, so the gain can be compared directly.
        camsim::CameraState state;
        QVERIFY(camsim::cameraState("T", &state));
        QCOMPARE(state.gain, 8.5f);
        QVERIFY(state.flipHorizontal);
        QVERIFY(state.streaming);
        dvpClose(h);
    }

    // The lowest free handle value is handed out, so a closed handle's value comes back.
    void handlesAreReusedLowestFirst()
    {
        QVERIFY(camsim::loadScenario(withSdk(sdkChoice("failedCalls", "leave"),
                                             R"({"cameras": [{"name": "A"}, {"name": "B"}, {"name": "C"}]})")));
        const dvpHandle a = openStreaming("A");
        const dvpHandle b = openStreaming("B");
        QCOMPARE(a, 1u);
        QCOMPARE(b, 2u);
        // With A on 1 and B on 2, closing A frees 1. C takes it, and when A is opened again both 1
        // and 2 are in use, so it gets 3. A host that keeps a closed handle may thus be holding
        // another camera's.
        dvpClose(a);
        QCOMPARE(openStreaming("C"), 1u);
        QCOMPARE(openStreaming("A"), 3u);
        dvpClose(b);
        dvpClose(1);
        dvpClose(3);
    }

    // A network camera is read and written through the identity text at the record's start,
    // whatever the index says; an identity that names no camera fails.
    void networkRecordsAreFoundByIdentity()
    {
        QVERIFY(camsim::loadScenario("{\"cameras\": [\n"
            "            {\"name\": \"A\", \"network\": {\"address\": \"10.0.0.1\", \"hostAddress\": \"10.0.0.9\"}},\n"
            "            {\"name\": \"B\", \"uniqueId\": \"ID-B\", \"network\": {\"address\": \"10.0.0.2\", \"hostAddress\": \"10.0.0.9\"}}]}"));
        uint32_t count = 0;
        QCOMPARE(dvpRefresh(&count), DVP_STATUS_OK);
        dvpCameraInfo a{};
        QCOMPARE(dvpEnum(0, &a), DVP_STATUS_OK);
        // A names no uniqueId in the scenario and still gets one that differs from its name.
        QVERIFY(QByteArray(a.uniqueId) != QByteArray(a.name));

        dvpNetConfig record{};
        // Index 0 belongs to A while the identity names B. Reading B's address proves that the
        // identity decides.
        std::strcpy(record.identity, "ID-B");
        QCOMPARE(dvpConfigEx(0, DVP_CONFIG_NET_READ, 0, &record), DVP_STATUS_OK);
        QCOMPARE(QByteArray(record.address), QByteArray("10.0.0.2"));
        std::strcpy(record.address, "10.0.0.7");
        // The record read from B is reused for a write to A: the address is new, the identity
        // becomes A's, and the index 1 points at B. Only A may change, which the two state checks
        // confirm.
        std::memcpy(record.identity, a.uniqueId, sizeof record.identity);
        QCOMPARE(dvpConfigEx(1, DVP_CONFIG_NET_WRITE, 0, &record), DVP_STATUS_OK);
        camsim::CameraState state;
        QVERIFY(camsim::cameraState("A", &state));
        QCOMPARE(QString::fromStdString(state.address), QStringLiteral("10.0.0.7"));
        QVERIFY(camsim::cameraState("B", &state));
        QCOMPARE(QString::fromStdString(state.address), QStringLiteral("10.0.0.2"));

        // "A" is the name of a camera but not its identity, so looking records up by name would be
        // caught here. "ID-C" belongs to no camera at all.
        for (const char *identity : {"", "A", "ID-C"}) {
            dvpNetConfig unknown{};
            std::strcpy(unknown.identity, identity);
            QVERIFY(dvpConfigEx(0, DVP_CONFIG_NET_READ, 0, &unknown) != DVP_STATUS_OK);
            QVERIFY(dvpConfigEx(0, DVP_CONFIG_NET_WRITE, 0, &unknown) != DVP_STATUS_OK);
        }
    }

    // A grab on a stopped stream fails at once or waits its timeout, as the scenario chooses; a
    // waiting grab takes the first frame once the stream runs again.
    void grabOnAStoppedStream_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("fails") << "fails";
        QTest::newRow("waits") << "waits";
    }
    void grabOnAStoppedStream()
    {
        QFETCH(QString, choice);
        QVERIFY(camsim::loadScenario(withSdk(sdkChoice("stoppedStream", choice.toStdString()), camera("T"))));
        const dvpHandle h = openStreaming("T");
        dvpStop(h);
        dvpFrame frame{};
        void *data = nullptr;
        const auto start = Clock::now();
        if (choice == "fails") {
            QCOMPARE(dvpGetFrame(h, &frame, &data, 2000), DVP_STATUS_NOT_STREAMING);
            // The bound is half the grab's timeout of 2 seconds, so a grab that waited for the
            // timeout cannot pass.
            QVERIFY(Clock::now() - start < std::chrono::milliseconds(1000));
        } else {
            QCOMPARE(dvpGetFrame(h, &frame, &data, 200), DVP_STATUS_TIME_OUT);
            // The 10 ms below the timeout allow for the coarseness of timers.
            QVERIFY(Clock::now() - start >= std::chrono::milliseconds(190));
            // The stream is started from a second thread while the main one is inside the grab:
            // the wait that began on a stopped stream has to notice the start without being called
            // again.
            std::thread starter([h] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                dvpStart(h);
            });
            QCOMPARE(dvpGetFrame(h, &frame, &data, 5000), DVP_STATUS_OK);
            starter.join();
            // The stream is stopped once more so that no frame can end the next grab. It has to be
            // released by the close, and with the status of a closed handle.
            dvpStop(h);
            std::thread closer([h] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                dvpClose(h);
            });
            const auto waiting = Clock::now();
            QCOMPARE(dvpGetFrame(h, &frame, &data, 5000), DVP_STATUS_INVALID_HANDLE);
            closer.join();
            QVERIFY(Clock::now() - waiting < std::chrono::milliseconds(2000));
        }
        dvpClose(h);
    }

    // A lost camera's calls: at once, or in the time a network SDK takes to notice (the grab's
    // timeout, the link timeout for a close, a discovery's second for an open that finds nothing).
    void lostCallsTakeTheirTime_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("fail") << "fail";
        QTest::newRow("wait") << "wait";
    }
    void lostCallsTakeTheirTime()
    {
        QFETCH(QString, choice);
        const bool waits = choice == "wait";
        QVERIFY(camsim::loadScenario(withSdk(sdkChoice("lostCalls", choice.toStdString()), camera("T"))));
        const dvpHandle h = openStreaming("T");
        QVERIFY(h != 0);
        // This value becomes the time a close of the lost camera takes under "wait", which the
        // lower bound of 390 ms below is derived from.
        dvpSetLinkTimeout(h, 400);
        QVERIFY(camsim::disconnect("T"));
        // The loss happens on another thread, so the timing may start only when the handle has
        // turned invalid. Measured too early, the calls would meet a camera that is still
        // connected.
        for (bool valid = true; valid;) {
            dvpIsValid(h, &valid);
            std::this_thread::yield();
        }
        // Returns the duration in milliseconds, or -1 when the status is not the expected one. The
        // single check for values of at least 0 therefore covers the status of all three calls.
        const auto took = [](const std::function<int32_t()> &call, int32_t expected) {
            const auto start = Clock::now();
            const int32_t status = call();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            return status == expected ? ms : -1;
        };
        dvpFrame frame{};
        void *data = nullptr;
        const auto grab = took([&] { return dvpGetFrame(h, &frame, &data, 300); }, DVP_STATUS_DISCONNECTED);
        dvpHandle other = 0;
        const auto open = took([&] { return dvpOpenByName("T", 1, &other); }, DVP_STATUS_NOT_FOUND);
        // The close comes last because the grab needs the handle.
        const auto close = took([&] { return dvpClose(h); }, DVP_STATUS_OK);
        const QString times = QStringLiteral("grab %1 ms, open %2 ms, close %3 ms").arg(grab).arg(open).arg(close);
        QVERIFY2(grab >= 0 && open >= 0 && close >= 0, qPrintable(times));
        // Each lower bound lies 10 ms below its nominal time: 300 ms for the grab, 1000 ms for the
        // open and 400 ms for the close. The upper bounds are wide for the sake of loaded
        // machines. In the other case 200 ms is less than any of the three, so a call that waited
        // is caught.
        if (waits) {
            QVERIFY2(grab >= 290 && grab < 2000, qPrintable(times));
            QVERIFY2(open >= 990 && open < 4000, qPrintable(times));
            QVERIFY2(close >= 390 && close < 3000, qPrintable(times));
        } else {
            QVERIFY2(grab < 200 && open < 200 && close < 200, qPrintable(times));
        }
    }

    // dvpLoadDefault gives an open camera the region its defaults carry: its own, half its size
    // or half again as large; the frames follow it.
    void defaultsCarryARegion_data()
    {
        // The camera is 32 x 16. Half of that is 16 x 8, and half again as large is 48 x 24.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("same") << "same" << 32 << 16;
        QTest::newRow("smaller") << "smaller" << 16 << 8;
        QTest::newRow("larger") << "larger" << 48 << 24;
    }
    void defaultsCarryARegion()
    {
        QFETCH(QString, choice);
        QFETCH(int, width);
        QFETCH(int, height);
        QVERIFY(camsim::loadScenario(withSdk(sdkChoice("defaultRegion", choice.toStdString()), camera("T"))));
        const dvpHandle h = openStreaming("T");
        dvpRegion region{};
        QCOMPARE(dvpGetRoi(h, &region), DVP_STATUS_OK);
        QCOMPARE(region.width, 32);
        // The second reset shows that the region is worked out from the camera's own size and not
        // from the current region. Otherwise "smaller" would go from 16 to 8 and "larger" from 48
        // to 72.
        for (int reset = 0; reset < 2; ++reset) { // the same region at every reset
            QCOMPARE(dvpLoadDefault(h), DVP_STATUS_OK);
            QCOMPARE(dvpGetRoi(h, &region), DVP_STATUS_OK);
            QCOMPARE(region.width, width);
            QCOMPARE(region.height, height);
        }
        dvpFrame frame{};
        void *data = nullptr;
        QCOMPARE(dvpGetFrame(h, &frame, &data, 2000), DVP_STATUS_OK);
        QCOMPARE(frame.width, width);
        QCOMPARE(frame.height, height);
        // The frame must have the size of the new region at 3 bytes a pixel: 48 x 24 x 3 = 3456
        // bytes for "larger" and 384 for "smaller".
        QCOMPARE(frame.bytes, uint32_t(width * height * 3));
        dvpClose(h);
    }

    // A failed call leaves its out-parameters alone, or fills them with plausible wrong values:
    // another open camera's handle, a count of 3, another camera's record, a valid flag, a
    // running stream, another region, a small stale frame, another setting's value and range.
    void failedCallsWrite_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<bool>("writes");
        // Ten functions with two settings each give 20 rows, named for instance "dvpRefresh,
        // left". A function added here also needs a branch in failedCallsWrite(), or its rows
        // would check only the open at the end.
        for (const char *function : {"dvpOpenByName", "dvpRefresh", "dvpEnum", "dvpIsValid", "dvpGetStreamState",
                                     "dvpGetRoi", "dvpGetFrame", "dvpGetExposure", "dvpGetContrastDescr",
                                     "dvpConfigEx"})
            for (const bool writes : {false, true})
                QTest::newRow(qPrintable(QString(function) + (writes ? ", written" : ", left")))
                    << QString(function) << writes;
    }
    void failedCallsWrite()
    {
        QFETCH(QString, function);
        QFETCH(bool, writes);
        // T is the camera under test, at index 0, and O supplies the wrong values. Their sizes
        // differ, so a width of 32 in an out-parameter would be the right answer and must not
        // appear after a failed call.
        const std::string cameras = R"("cameras": [{"name": "T", "width": 32, "height": 16},)"
                                    R"({"name": "O", "width": 8, "height": 4, "network": {"address": "10.0.0.9"}}])";
        QVERIFY(camsim::loadScenario(withSdk(sdkChoice("failedCalls", writes ? "write" : "leave"), "{" + cameras + "}")));
        // Both cameras are opened before the fault is set, since openStreaming() uses dvpRefresh
        // and dvpOpenByName, which some rows make fail.
        const dvpHandle other = openStreaming("O");
        const dvpHandle h = openStreaming("T");
        QVERIFY(other != 0 && h != 0);
        // With no count, index or handle given, the fault matches every call of the function until
        // clearFaults().
        camsim::Fault fault;
        fault.function = function.toStdString();
        fault.status = DVP_STATUS_UNKNOWN;
        camsim::injectFault(fault);
        QString written; // what the failed call left in its out-parameter, as text
        if (function == "dvpOpenByName") {
            dvpHandle handle = 0;
            QCOMPARE(dvpOpenByName("T", 1, &handle), DVP_STATUS_UNKNOWN);
            written = QString::number(handle);
            // The caller asked for T and finds O's handle, one that works but belongs to the wrong
            // camera.
            QCOMPARE(written, writes ? QString::number(other) : "0");
        } else if (function == "dvpRefresh") {
            uint32_t count = 0;
            QCOMPARE(dvpRefresh(&count), DVP_STATUS_UNKNOWN);
            // The true count is 2, so 3 can come neither from a real refresh nor from the preset
            // value.
            QCOMPARE(count, writes ? 3u : 0u);
        } else if (function == "dvpEnum") {
            dvpCameraInfo info{};
            QCOMPARE(dvpEnum(0, &info), DVP_STATUS_UNKNOWN);
            QCOMPARE(QString(info.name), writes ? "O" : "");
        } else if (function == "dvpIsValid") {
            bool valid = false;
            // Handle 0 stands for no open camera in these tests, so a flag of true is plainly
            // wrong.
            QCOMPARE(dvpIsValid(0, &valid), DVP_STATUS_UNKNOWN);
            QCOMPARE(valid, writes);
        } else if (function == "dvpGetStreamState") {
            int32_t state = -1;
            QCOMPARE(dvpGetStreamState(h, &state), DVP_STATUS_UNKNOWN);
            QCOMPARE(state, writes ? int32_t(DVP_STREAM_RUNNING) : -1);
        } else if (function == "dvpGetRoi") {
            dvpRegion region{};
            QCOMPARE(dvpGetRoi(h, &region), DVP_STATUS_UNKNOWN);
            QCOMPARE(region.width == 0, !writes);
            QVERIFY(region.width != 32);
        } else if (function == "dvpGetFrame") {
            dvpFrame frame{};
            void *data = nullptr;
            QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_UNKNOWN);
            QCOMPARE(data != nullptr, writes);
            QVERIFY(frame.width != 32);
        } else if (function == "dvpGetExposure") {
            double exposure = -1;
            QCOMPARE(dvpGetExposure(h, &exposure), DVP_STATUS_UNKNOWN);
            QCOMPARE(exposure != -1, writes);
        } else if (function == "dvpGetContrastDescr") {
            dvpIntDescr range{};
            QCOMPARE(dvpGetContrastDescr(h, &range), DVP_STATUS_UNKNOWN);
            QCOMPARE(range.max != 0, writes);
            QVERIFY(range.max != 100);
        } else if (function == "dvpConfigEx") {
            dvpNetConfig record{};
            QCOMPARE(dvpConfigEx(1, DVP_CONFIG_NET_READ, 0, &record), DVP_STATUS_UNKNOWN);
            QCOMPARE(QString(record.address).isEmpty(), !writes);
        }
        // Without this, the fault of the dvpOpenByName rows would also answer the open below, with
        // DVP_STATUS_UNKNOWN instead of DVP_STATUS_NOT_FOUND.
        camsim::clearFaults();
        // Real failures write too: an open of a camera that is not there.
        dvpHandle handle = 0;
        QCOMPARE(dvpOpenByName("ABSENT", 1, &handle), DVP_STATUS_NOT_FOUND);
        QCOMPARE(handle != 0, writes);
        dvpClose(h);
        dvpClose(other);
    }

    // A camera that comes back after a disconnect has its power-on defaults, unless the
    // scenario keeps the values; a lost handle is invalid, or valid with failing calls.
    void aCameraThatComesBack_data()
    {
        QTest::addColumn<QString>("sdk");
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<bool>("lostValid");
        // An empty "sdk" object must behave like the last row, which spells the same choices out.
        QTest::newRow("by default") << "{}" << true << false;
        QTest::newRow("keeps its values, lost handle valid")
            << "{\"afterPowerLoss\": \"keeps\", \"lostHandle\": \"valid\"}" << false << true;
        QTest::newRow("defaults, lost handle invalid")
            << "{\"afterPowerLoss\": \"defaults\", \"lostHandle\": \"invalid\"}" << true << false;
    }
    void aCameraThatComesBack()
    {
        QFETCH(QString, sdk);
        QFETCH(bool, defaults);
        QFETCH(bool, lostValid);
        QVERIFY(camsim::loadScenario(withSdk(sdk.toStdString(), camera("T"))));
        const dvpHandle h = openStreaming("T");
        // Each setting is moved away from its power-on value, so that a camera that kept its
        // values and one that lost them can be told apart: gain 7.5 against 1, sharpness 99
        // against 50, and both switches on against off.
        dvpSetAnalogGain(h, 7.5f);
        dvpSetSharpness(h, 99);
        dvpSetFlipHorizontalState(h, true);
        dvpSetTriggerState(h, true);
        auto connected = [] {
            camsim::CameraState s;
            return camsim::cameraState("T", &s) && s.connected;
        };
        QVERIFY(camsim::disconnect("T"));
        QTRY_VERIFY(!connected());
        // The flag starts as the opposite of the expected answer. The query itself succeeds on a
        // lost handle in either case, and only the flag differs.
        bool valid = !lostValid;
        QCOMPARE(dvpIsValid(h, &valid), DVP_STATUS_OK);
        QCOMPARE(valid, lostValid);
        int32_t state = 0;
        QVERIFY(dvpGetStreamState(h, &state) != DVP_STATUS_OK);
        // This setting must fail even where the handle still counts as valid. The row that keeps
        // its values checks it again at the end: the gain has to be 7.5 and not 2.
        QVERIFY(dvpSetAnalogGain(h, 2.0f) != DVP_STATUS_OK);
        dvpClose(h);
        QVERIFY(camsim::reconnect("T"));
        QTRY_VERIFY(connected());
        // The new handle is not kept here. It is read from the camera's state afterwards and
        // closed through back.handle.
        QVERIFY(openStreaming("T") != 0);
        camsim::CameraState back;
        QVERIFY(camsim::cameraState("T", &back));
        QCOMPARE(back.gain, defaults ? 1.0f : 7.5f);
        QCOMPARE(back.sharpness, defaults ? 50 : 99);
        QCOMPARE(back.flipHorizontal, !defaults);
        QCOMPARE(back.trigger, !defaults);
        dvpClose(back.handle);
    }

    // Events at a time of the system clock, which processes started at different times share:
    // those already past run at once and in order (a camera lost and back before the load is
    // back, at the size its return gave it), the others when the clock reaches them.
    void eventsAtASharedClockTime()
    {
        using namespace std::chrono;
        // The clock is read once and all five events are offsets from that value. P is lost at
        // -5000 ms and back at -4000 ms, G is lost at -3000 ms for good, and Q goes at +600 ms and
        // returns at +900 ms.
        const long long now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        const std::string json = R"({"cameras": [{"name": "P", "width": 32, "height": 16},)"
            R"( {"name": "Q", "width": 32, "height": 16}, {"name": "G", "width": 32, "height": 16}],)"
            R"( "events": [{"atUnixMs": )" + std::to_string(now - 5000) + R"(, "disconnect": "P"},)"
            R"( {"atUnixMs": )" + std::to_string(now - 4000) + R"(, "reconnect": "P", "width": 24, "height": 12},)"
            R"( {"atUnixMs": )" + std::to_string(now - 3000) + R"(, "disconnect": "G"},)"
            R"( {"atUnixMs": )" + std::to_string(now + 600) + R"(, "disconnect": "Q"},)"
            R"( {"atUnixMs": )" + std::to_string(now + 900) + R"(, "reconnect": "Q", "width": 20, "height": 10}]})";
        QVERIFY(camsim::loadScenario(json));
        auto state = [](const char *name) {
            camsim::CameraState s;
            camsim::cameraState(name, &s);
            return s;
        };
        // P's new width proves that its return ran after its loss, and G's state that a past loss
        // without a return stays. The 500 ms limit ends before Q's loss at +600 ms, so the two
        // checks of Q below still find it untouched.
        QTRY_VERIFY_WITH_TIMEOUT(state("P").connected && state("P").width == 24 && !state("G").connected, 500);
        QCOMPARE(state("P").height, 12);
        QVERIFY(state("Q").connected);
        QCOMPARE(state("Q").width, 32);
        // Q is away for only 300 ms, from +600 to +900, and the polling has to catch it in that
        // span.
        QTRY_VERIFY_WITH_TIMEOUT(!state("Q").connected, 5000);
        // The time is taken after the loss has been seen, so it can be later than the event but
        // not earlier. An event that ran too soon shows as a value below +590, with 10 ms allowed
        // for clock differences.
        const long long lost = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        QVERIFY2(lost >= now + 590, "a future event ran early");
        QTRY_VERIFY_WITH_TIMEOUT(state("Q").connected, 5000);
        QCOMPARE(state("Q").width, 20);
        QCOMPARE(state("Q").height, 10);
        QVERIFY(!state("G").connected);
    }

    // The control API raises any event on a camera's open handle: every registered callback
    // gets it, on the simulator's thread, before raiseEvent returns.
    void anyEventReachesTheCallbacks()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        QVERIFY(!camsim::raiseEvent("T", 3)); // not open
        const dvpHandle h = openStreaming("T");
        CallbackProbe probe;
        dvpRegisterEventCallback(h, recordCallback, DVP_EVENT_DISCONNECTED, &probe);
        // The callback was registered for disconnects and still receives event 3. The count is
        // compared at once, without polling, because the callbacks have run when the call returns.
        // As they run on another thread, a caller must not hold a lock that a callback needs.
        QVERIFY(camsim::raiseEvent("T", 3, 11));
        QCOMPARE(probe.calls.load(), 1);
        QCOMPARE(probe.event.load(), 3);
        QVERIFY(probe.thread != std::this_thread::get_id());
        bool valid = false;
        dvpIsValid(h, &valid);
        QVERIFY(valid); // an event is not a loss
        QVERIFY(!camsim::raiseEvent("unknown", 3));
        dvpClose(h);
        // Closing the handle leaves nothing to raise an event on, so the call reports false again
        // and the count stays at 1.
        QVERIFY(!camsim::raiseEvent("T", 3));
        QCOMPARE(probe.calls.load(), 1);
    }

    // A fault may disconnect a camera just before a call, which then runs on the lost camera.
    void aFaultDisconnectsBeforeTheCall()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
        CallbackProbe probe;
        dvpRegisterEventCallback(h, recordCallback, DVP_EVENT_DISCONNECTED, &probe);
        // The fault names a camera to disconnect and no status. The DVP_STATUS_DISCONNECTED below
        // is therefore the function's own answer on a lost camera and not an injected one.
        camsim::Fault loss;
        loss.function = "dvpGetRoi";
        loss.count = 1;
        loss.disconnect = "T";
        camsim::injectFault(loss);
        dvpRegion roi{};
        // The fault matches dvpGetRoi alone, so this call still finds the camera connected and
        // succeeds.
        QCOMPARE(dvpSetLinkTimeout(h, 500), DVP_STATUS_OK);
        QCOMPARE(dvpGetRoi(h, &roi), DVP_STATUS_DISCONNECTED);
        // The callback comes from another thread and may run after dvpGetRoi has returned, so it
        // is waited for.
        QTRY_COMPARE(probe.calls.load(), 1);
        QCOMPARE(probe.event.load(), int(DVP_EVENT_DISCONNECTED));
        dvpClose(h);
    }

    // Nothing throws across the C interface: a frame that cannot get its memory is a failed
    // grab with a line on standard error, and the host goes on.
    void aFailedAllocationIsAFailedCall()
    {
        if (qEnvironmentVariableIsSet("CAMSIM_CHILD")) {
            // One colour frame of this camera takes 16000 x 12000 x 3 = 576,000,000 bytes, far
            // more than the 256 MiB the limit below leaves free.
            QVERIFY(camsim::loadScenario("{\"cameras\": [{\"name\": \"L\", \"width\": 16000, \"height\": 12000}]}"));
            const dvpHandle h = openStreaming("L");
            QFile status(QStringLiteral("/proc/self/statm"));
            QVERIFY(status.open(QIODevice::ReadOnly));
            // The first field of statm is the size of the process's address space in pages. It is
            // read after the stream has started, so what the open needed is already counted and
            // only later allocations meet the limit.
            const rlim_t pages = status.readAll().split(' ').value(0).toULongLong();
            const rlim_t limit = pages * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
            // The limit holds for the whole process and its hard part cannot be raised again
            // without privileges, which is why this runs in a child.
            const rlimit bound{limit, limit};
            QCOMPARE(setrlimit(RLIMIT_AS, &bound), 0);
            dvpFrame frame{};
            void *data = nullptr;
            const int32_t status1 = dvpGetFrame(h, &frame, &data, 2000);
            std::printf("status=%d\n", status1);
            std::fflush(stdout);
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CAMSIM_CHILD", "1");
        // Sanitizer runtimes normally end the process when an allocation cannot be met. This
        // option makes them report the failure to the program instead. It is appended, so options
        // already set in the environment stay in force.
        for (const char *options : {"ASAN_OPTIONS", "TSAN_OPTIONS"})
            env.insert(options, env.value(options) + ":allocator_may_return_null=1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"aFailedAllocationIsAFailedCall"});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        // A normal exit with code 0 shows that the process outlived the failed grab. The printed
        // status and the line on standard error are checked separately after it.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out + err));
        QVERIFY2(out.contains(QStringLiteral("status=%1").arg(DVP_STATUS_UNKNOWN)), qPrintable(out + err));
        QVERIFY2(err.contains("camsim: dvpGetFrame failed"), qPrintable(err));
    }

    // Loading is linear in the number of cameras and events.
    void largeScenariosLoadPromptly()
    {
        std::string json = "{\"cameras\": [";
        for (int i = 0; i < 200000; ++i)
            json += std::string(i ? "," : "") + "{\"name\": \"C" + std::to_string(i) + "\"}";
        json += "], \"events\": [";
        // The events name every tenth camera, from C0 to C199990, so each name exists among the
        // 200,000. They are due after 86,400,000 ms, one day, so none of them runs during the
        // test.
        for (int i = 0; i < 20000; ++i)
            json += std::string(i ? "," : "") + "{\"afterMs\": 86400000, \"disconnect\": \"C" + std::to_string(i * 10) + "\"}";
        json += "]}";
        // The clock starts after the text has been built, so only the load counts against the
        // bound.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(camsim::loadScenario(json));
        qInfo("200,000 cameras and 20,000 events loaded in %lld ms", timer.elapsed());
#ifdef SIMULATOR_TEST_ASAN
        // AddressSanitizer records a full stack at every allocation here (fast_unwind_on_malloc=0),
        // which makes the load some thirty times slower; a quadratic load is slower still.
        constexpr qint64 kBoundMs = 180000;
#else
        constexpr qint64 kBoundMs = 30000;
#endif
        QVERIFY2(timer.elapsed() < kBoundMs, qPrintable(QString::number(timer.elapsed())));
        uint32_t count = 0;
        dvpRefresh(&count);
        QCOMPARE(count, 200000u);
    }

    // Frames are delivered page aligned, as a driver's buffers are, and the memory behind one
    // ends where its bytes do: under ASan a read past its end is an error, whatever the
    // allocation was rounded to, and so is a read of a frame after the next grab.
    void aFrameEndsWhereItsBytesDo_data()
    {
        // None of the sizes fills whole pages of 4096 bytes: 1536 bytes, 231 bytes and 6,220,800
        // bytes, which is 1518.75 pages. Page-aligned memory thus has a tail behind each frame,
        // where a read past the end would otherwise go unnoticed.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("color");
        QTest::newRow("small colour") << 32 << 16 << true;
        QTest::newRow("odd mono") << 33 << 7 << false;
        QTest::newRow("1080p colour, on huge pages") << 1920 << 1080 << true;
    }

    void aFrameEndsWhereItsBytesDo()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, color);
        QVERIFY(camsim::loadScenario(QStringLiteral(R"({"cameras": [{"name": "F", "width": %1, "height": %2, "fps": 100}]})")
                                         .arg(width).arg(height).toStdString()));
        const dvpHandle h = openStreaming("F");
        QVERIFY(h);
        dvpSetTargetFormat(h, color ? DVP_FORMAT_RGB24 : DVP_FORMAT_MONO8);
        const unsigned char *previous = nullptr;
        for (int i = 0; i < 5; ++i) { // every buffer the camera rotates through, and one again
            dvpFrame frame{};
            void *data = nullptr;
            QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
            const size_t bytes = size_t(width) * size_t(height) * (color ? 3 : 1);
            QCOMPARE(size_t(frame.bytes), bytes);
            QCOMPARE(reinterpret_cast<uintptr_t>(data) % 4096, uintptr_t(0));
            const auto *p = static_cast<const unsigned char *>(data);
            // Two grabs in a row must not return the same memory, or the previous frame could not
            // be marked unreadable while the new one is in use.
            QVERIFY(p != previous);
#ifdef SIMULATOR_TEST_ASAN
            // The first and the last byte are readable and the one right behind them is not, so
            // the boundary is exact.
            QVERIFY(!__asan_address_is_poisoned(p) && !__asan_address_is_poisoned(p + bytes - 1));
            QVERIFY(__asan_address_is_poisoned(p + bytes));
            // The previous frame's memory is only looked up by address and never read. For a host
            // this means that a frame pointer is good until the next grab on the handle and that
            // the bytes must be copied before it.
            if (previous)
                QVERIFY(__asan_address_is_poisoned(previous));
#endif
            previous = p;
        }
#ifdef SIMULATOR_TEST_ASAN
        // A call that gives no frame ends the last one's loan too.
        dvpStop(h);
        dvpFrame frame{};
        void *data = nullptr;
        QVERIFY(dvpGetFrame(h, &frame, &data, 10) != DVP_STATUS_OK);
        QVERIFY(__asan_address_is_poisoned(previous));
#endif
        dvpClose(h);
    }

    // Brightness follows the exposure and mirroring flips the pattern.
    void patternFollowsParameters()
    {
        QVERIFY(camsim::loadScenario(camera("T", R"(, "color": false)")));
        const dvpHandle h = openStreaming("T");
        // All three pictures are rendered for the same frame number, 5, so that only the changed
        // parameter can make them differ.
        const auto plain = camsim::renderFrame("T", DVP_FORMAT_MONO8, 5);
        dvpSetExposure(h, 10000.0); // half the default
        const auto darker = camsim::renderFrame("T", DVP_FORMAT_MONO8, 5);
        // In a mono picture 32 bytes wide, the index 32 * 4 + 5 is row 4, column 5.
        QVERIFY(darker[32 * 4 + 5] < plain[32 * 4 + 5]);
        // The exposure goes back to the default of 20000 before the mirroring, or the brightness
        // would differ as well and the comparison would fail.
        dvpSetExposure(h, 20000.0);
        dvpSetFlipHorizontalState(h, true);
        const auto mirrored = camsim::renderFrame("T", DVP_FORMAT_MONO8, 5);
        // Column 5 of the mirrored row must equal column 31 - 5 = 26 of the plain one.
        QCOMPARE(mirrored[32 * 4 + 5], plain[32 * 4 + 31 - 5]);
        dvpClose(h);
    }

    // A numbered camera's pictures tell their frame, also after what a client's decoding does
    // to them: noise, blur, other channel orders; an unnumbered or too small picture tells none.
    void framesShowTheirNumber_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("readable");
        QTest::newRow("colour") << R"(, "frameNumber": true)" << 640 << "none" << true;
        QTest::newRow("grey") << R"(, "frameNumber": true, "color": false)" << 640 << "none" << true;
        QTest::newRow("noise") << R"(, "frameNumber": true)" << 640 << "noise" << true;
        QTest::newRow("blur") << R"(, "frameNumber": true)" << 320 << "blur" << true;
        QTest::newRow("bgrx") << R"(, "frameNumber": true)" << 640 << "bgrx" << true;
        // A damaged picture has to be recognised and give -1. A wrong number would be worse for a
        // caller than none.
        QTest::newRow("one cell flipped") << R"(, "frameNumber": true)" << 640 << "flip a cell" << false;
        QTest::newRow("not numbered") << "" << 640 << "none" << false;
        QTest::newRow("too narrow") << R"(, "frameNumber": true)" << 63 << "none" << false;
    }

    void framesShowTheirNumber()
    {
        QFETCH(QString, extra);
        QFETCH(int, width);
        QFETCH(QString, change);
        QFETCH(bool, readable);
        const int height = 240;
        QVERIFY(camsim::loadScenario(R"({"cameras": [{"name": "N", "fps": 50, "width": )" + std::to_string(width)
                                     + R"(, "height": )" + std::to_string(height) + extra.toStdString() + "}]}"));
        const dvpHandle h = openStreaming("N");
        QVERIFY(h);
        dvpFrame frame{};
        void *data = nullptr;
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        const int channels = frame.format == DVP_FORMAT_RGB24 ? 3 : 1;
        std::vector<uint8_t> image(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + frame.bytes);
        // The high bits are set by hand because a stream that has just started has only small
        // numbers. Frame 3, for example, becomes 0xabcd03.
        const uint64_t id = frame.frameId | (uint64_t(0xabcd) << 8); // a number of many bits
        // Rendering the delivered frame's number must give the same bytes as the grab did. Only
        // then does the picture rendered next, with the larger number, stand for what a grab would
        // deliver.
        QCOMPARE(camsim::renderFrame("N", frame.format, frame.frameId), image);
        image = camsim::renderFrame("N", frame.format, id);
        int outChannels = channels;
        if (change == "noise") {
            // The fixed seed makes the noise the same at every run. Unsigned arithmetic wraps
            // without harm, and the remainder of 61 less 30 gives offsets from -30 to 30, clamped
            // to the range of a byte.
            uint32_t seed = 1;
            for (uint8_t &v : image) {
                seed = seed * 1103515245u + 12345u;
                v = uint8_t(std::clamp(int(v) + int((seed >> 16) % 61) - 30, 0, 255));
            }
        } else if (change == "blur") {
            // The blur reads from a copy, as working in place would mix in neighbours that are
            // already blurred. The centre counts four times and each of the four neighbours once,
            // hence the division by 8. Stepping sideways by `channels` stays within one colour,
            // and the outermost pixels are left as they are.
            const std::vector<uint8_t> in = image;
            const int stride = width * channels;
            for (int y = 1; y + 1 < height; ++y)
                for (int x = channels; x + channels < stride; ++x)
                    image[size_t(y * stride + x)] = uint8_t(
                        (in[size_t((y - 1) * stride + x)] + in[size_t((y + 1) * stride + x)]
                         + in[size_t(y * stride + x - channels)] + in[size_t(y * stride + x + channels)]
                         + 4 * in[size_t(y * stride + x)]) / 8);
        } else if (change == "bgrx") {
            // The order of red and blue is swapped and a fourth byte of 0 is added. The source is
            // read at 3 bytes a pixel, so this change may be used only in rows with a colour
            // camera.
            std::vector<uint8_t> out(size_t(width) * height * 4, 0);
            for (size_t i = 0; i < size_t(width) * height; ++i) {
                out[i * 4] = image[i * 3 + 2];
                out[i * 4 + 1] = image[i * 3 + 1];
                out[i * 4 + 2] = image[i * 3];
            }
            image = out;
            outChannels = 4;
        } else if (change == "flip a cell") {
            // At a width of 640 a cell is 640 / 32 = 20 pixels wide and 240 / 16 = 15 rows high.
            // The loops invert columns 100 to 119 of the top 15 rows, which is the sixth cell.
            const int cell = width / 32;
            for (int y = 0; y < height / 16; ++y)
                for (int x = 5 * cell; x < 6 * cell; ++x)
                    for (int c = 0; c < channels; ++c)
                        image[size_t((y * width + x) * channels + c)] ^= 0xff;
        }
        // The last argument is the length of a row in bytes and has to follow outChannels, which
        // is 4 after the bgrx change.
        const int64_t read = camsim::readFrameNumber(image.data(), width, height, outChannels,
                                                     int64_t(width) * outChannels);
        if (readable)
            QCOMPARE(read, int64_t(id & 0xffffff));
        else
            QCOMPARE(read, int64_t(-1));
        dvpClose(h);
    }
};

// The generated main() sets up a QCoreApplication without a GUI, which applicationFilePath()
// relies on, and passes the command line to Qt Test, which is how a child is told to run one
// function. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(SimulatorTest)
#include "tst_simulator.moc"
