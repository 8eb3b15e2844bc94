// The simulated SDK on its own: scenario files, frame timing, disconnect events on the SDK's own
// thread, fault injection and the journal.
#include "camsim.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string camera(const std::string &name, const std::string &extra = {})
{
    return R"({"cameras": [{"name": ")" + name + R"(", "width": 32, "height": 16, "fps": 50)"
           + extra + "}]}";
}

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

struct CallbackProbe {
    std::atomic<int> calls{0};
    std::atomic<int> event{0};
    std::thread::id thread;
    std::atomic<bool> threadSet{false};
};

int32_t recordCallback(dvpHandle, dvpEvent event, void *context, int32_t, dvpVariant *)
{
    auto *probe = static_cast<CallbackProbe *>(context);
    probe->thread = std::this_thread::get_id();
    probe->threadSet = true;
    probe->event = event;
    ++probe->calls;
    return 0;
}

} // namespace

class SimulatorTest : public QObject
{
    Q_OBJECT

private slots:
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
        file.write("{\"cameras\": [ {\"name\": \"A\", }");
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DVP_SIM_CONFIG", path);
        env.insert("CAMSIM_CHILD", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"malformedScenarioFileIsReported"});
        QVERIFY(child.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(err.contains(path) && err.contains("offset"), qPrintable(err));
        QVERIFY(QString::fromLocal8Bit(child.readAllStandardOutput()).contains("count=0"));
    }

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
        QTest::newRow("fps too low for the period") << R"({"cameras":[{"name":"a","fps":1e-10}]})" << "\"fps\"";
        QTest::newRow("gain beyond a float") << R"({"cameras":[{"name":"a","gain":{"min":1,"max":1e39,"default":1}}]})"
                                             << "gain: \"max\" is beyond what a float holds";
        QTest::newRow("gain below a float") << R"({"cameras":[{"name":"a","gain":{"min":-1e300,"max":1,"default":1}}]})"
                                            << "gain: \"min\" is beyond";
    }
    // Scenario files are read only when they are regular files of a bounded size; nothing
    // blocks or reads without end.
    void scenarioFileBounds_data()
    {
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
        if (kind == "fifo")
            QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        if (kind == "dir")
            path = dir.path();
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
        std::string json = R"({"cameras": [{"name": "A"}, {"name": "B"}], "events": [)";
        for (int i = 0; i < 50000; ++i)
            json += std::string(i ? "," : "") + R"({"afterMs": 0, "disconnect": "A"},{"afterMs": 0, "reconnect": "A"})";
        json += R"(,{"afterMs": 0, "disconnect": "B"}]})";
        QElapsedTimer timer;
        timer.start();
        QVERIFY(camsim::loadScenario(json));
        auto connected = [](const char *name) {
            camsim::CameraState state;
            return camsim::cameraState(name, &state) && state.connected;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!connected("B"), 10000); // a scan per event took 20 s
        qInfo() << "100001 events ran in" << timer.elapsed() << "ms";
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
        QCOMPARE(dvpSetTriggerState(h, true), DVP_STATUS_OK);
        QCOMPARE(dvpSetTriggerSource(h, DVP_TRIGGER_SOURCE_SOFTWARE), DVP_STATUS_OK);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 300), DVP_STATUS_TIME_OUT);
        QVERIFY(camsim::trigger("T", 2));
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 200), DVP_STATUS_TIME_OUT);
        // A trigger wakes a waiting grab.
        std::thread later([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            camsim::trigger("T");
        });
        QCOMPARE(dvpGetFrame(h, &frame, &data, 5000), DVP_STATUS_OK);
        later.join();
        QCOMPARE(dvpSetTriggerState(h, false), DVP_STATUS_OK);
        QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
        dvpClose(h);
    }

    void scenarioErrors()
    {
        QFETCH(QString, json);
        QFETCH(QString, message);
        std::string error;
        QVERIFY(!camsim::loadScenario(json.toStdString(), &error));
        QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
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
        while (frames < 10) {
            QCOMPARE(dvpGetFrame(h, &frame, &data, 1000), DVP_STATUS_OK);
            QCOMPARE(frame.format, int32_t(DVP_FORMAT_RGB24));
            QCOMPARE(frame.bytes, 32u * 16u * 3u);
            const uint32_t stamp = camsim::readStamp(static_cast<unsigned char *>(data), 32 * 16, 3, false);
            QCOMPARE(camsim::readStamp(static_cast<unsigned char *>(data), 32 * 16, 3, true), stamp);
            QVERIFY(stamp > lastStamp);
            lastStamp = stamp;
            ++frames;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        QVERIFY2(seconds > 0.15 && seconds < 2.0, qPrintable(QString::number(seconds)));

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
        QVERIFY(camsim::disconnect("T", 50));
        QTRY_COMPARE(probe.calls.load(), 1);
        QCOMPARE(probe.event.load(), 7);
        QVERIFY(probe.thread != std::this_thread::get_id());
        bool valid = true;
        dvpIsValid(h, &valid);
        QVERIFY(!valid);
        uint32_t count = 9;
        dvpRefresh(&count);
        QCOMPARE(count, 0u);
        dvpHandle again = 0;
        QCOMPARE(dvpOpenByName("T", 1, &again), DVP_STATUS_NOT_FOUND);
        QVERIFY(camsim::reconnect("T"));
        QTRY_VERIFY(dvpRefresh(&count) == DVP_STATUS_OK && count == 1);
        QCOMPARE(dvpOpenByName("T", 1, &again), DVP_STATUS_OK);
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
        dvpRegisterEventCallback(h, recordCallback, DVP_EVENT_DISCONNECTED, &probe);
        dvpClose(h);
        camsim::disconnect("T");
        QTest::qWait(100);
        QCOMPARE(probe.calls.load(), 0);
    }

    void faultsMatchAndExpire()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
        const dvpHandle h = openStreaming("T");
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
        otherHandle.handle = h + 100;
        camsim::injectFault(otherHandle);
        QCOMPARE(dvpStop(h), DVP_STATUS_OK);
        camsim::reportStreamState("T", 1);
        dvpGetStreamState(h, &state);
        QCOMPARE(state, 1);
        dvpClose(h);
    }

    void journalRecordsArguments()
    {
        QVERIFY(camsim::loadScenario(camera("T")));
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
        QCOMPARE(got, QStringList({"dvpRefresh()", "dvpOpenByName(\"T\", 1)", "dvpStart(" + hs + ")",
                                   "dvpSetAnalogGain(" + hs + ", 8.5)", "dvpSetExposure(" + hs + ", 20000)",
                                   "dvpSetConfigString(" + hs + ", \"HdrEnable\", \"false\")",
                                   "dvpSetFlipHorizontalState(" + hs + ", true)"}));
        camsim::CameraState state;
        QVERIFY(camsim::cameraState("T", &state));
        QCOMPARE(state.gain, 8.5f);
        QVERIFY(state.flipHorizontal);
        QVERIFY(state.streaming);
        dvpClose(h);
    }

    // Brightness follows the exposure and mirroring flips the pattern.
    void patternFollowsParameters()
    {
        QVERIFY(camsim::loadScenario(camera("T", R"(, "color": false)")));
        const dvpHandle h = openStreaming("T");
        const auto plain = camsim::renderFrame("T", DVP_FORMAT_MONO8, 5);
        dvpSetExposure(h, 10000.0); // half the default
        const auto darker = camsim::renderFrame("T", DVP_FORMAT_MONO8, 5);
        QVERIFY(darker[32 * 4 + 5] < plain[32 * 4 + 5]);
        dvpSetExposure(h, 20000.0);
        dvpSetFlipHorizontalState(h, true);
        const auto mirrored = camsim::renderFrame("T", DVP_FORMAT_MONO8, 5);
        QCOMPARE(mirrored[32 * 4 + 5], plain[32 * 4 + 31 - 5]);
        dvpClose(h);
    }
};

QTEST_GUILESS_MAIN(SimulatorTest)
#include "tst_simulator.moc"
