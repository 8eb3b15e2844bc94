// Opening, starting, stopping and closing a camera, its loss and recovery, and the cases in
// which a careless order of calls must still not hang or crash.
#include "fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <vector>

Q_DECLARE_METATYPE(std::string)

using fixture::calls;
using fixture::callsExceptFrames;

namespace {

const char kName[] = "T";

uint32_t handleOf(const std::string &name)
{
    camsim::CameraState state;
    camsim::cameraState(name, &state);
    return state.handle;
}

QString h(const char *text, uint32_t handle)
{
    return QString::fromLatin1(text).arg(handle);
}

std::string cameras(int count, const std::string &prefix = "CAM-")
{
    std::string json = R"({"cameras": [)";
    for (int i = 0; i < count; ++i)
        json += (i ? "," : "") + std::string(R"({"name": ")") + prefix + std::to_string(i)
                + R"(", "width": 16, "height": 8})";
    return json + "]}";
}

// A scenario with one SDK behaviour chosen, e.g. "lostHandle" "valid" (sdk/README.md).
std::string withSdk(const std::string &scenario, const std::string &choice)
{
    return "{\"sdk\": " + choice + ", " + scenario.substr(1);
}
std::string sdkChoice(const std::string &key, const std::string &value)
{
    return "{\"" + key + "\": \"" + value + "\"}";
}

qint64 millisecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.elapsed();
}

// Waits until GetImage delivers and returns the image's stamp.
uint32_t nextStamp(CameraInterface *camera, int bytesPerPixel)
{
    std::vector<unsigned char> image = fixture::imageBuffer(camera, bytesPerPixel);
    if (!fixture::waitForImage(camera, image))
        return 0;
    return camsim::readStamp(image.data(), int64_t(image.size() / size_t(bytesPerPixel)), bytesPerPixel, false);
}

// The child process of largeImagesFailTheOpenCleanly: opens one camera of the size and colour
// mode in its environment with at most 1 GiB of address space more than it already has, and
// prints the open's result and log lines.
int openUnderAddressLimit()
{
    const int width = qEnvironmentVariableIntValue("OPEN_WIDTH");
    const int height = qEnvironmentVariableIntValue("OPEN_HEIGHT");
    fixture::scenario(fixture::oneCamera(kName, "\"width\": " + std::to_string(width)
                                                    + ", \"height\": " + std::to_string(height)));
    auto camera = fixture::camera(kName);
    camera->SetColor(qEnvironmentVariableIntValue("OPEN_COLOR") != 0);
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 2;
    const rlim_t pages = status.readAll().split(' ').value(0).toULongLong();
    const rlim_t limit = pages * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0)
        return 2;
    fixture::LogCapture log;
    const bool opened = camera->CameraOpen();
    std::printf("opened %d\n", int(opened));
    for (const QString &line : log.lines())
        std::printf("%s\n", qPrintable(line));
    camera->CameraClose();
    return 0;
}

// The child process of startingNeedsNoDescriptor: opens a camera, then uses up every descriptor
// the process may have, starts the camera and prints how many images arrived.
int startWithoutDescriptors()
{
    fixture::scenario(fixture::oneCamera(kName, R"("width": 64, "height": 48, "fps": 40)"));
    auto camera = fixture::camera(kName);
    if (!camera->CameraOpen())
        return 2;
    std::vector<unsigned char> image = fixture::imageBuffer(camera.get(), 1);
    rlimit bound{};
    if (getrlimit(RLIMIT_NOFILE, &bound) != 0)
        return 2;
    bound.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &bound) != 0)
        return 2;
    std::vector<int> taken;
    for (int fd; (fd = ::dup(2)) >= 0;)
        taken.push_back(fd);
    const bool started = camera->CameraStart();
    int frames = 0;
    while (started && frames < 2 && fixture::waitForImage(camera.get(), image))
        ++frames;
    for (int fd : taken)
        ::close(fd);
    std::printf("started %d frames %d\n", int(started), frames);
    camera->CameraStop();
    camera->CameraClose();
    return 0;
}

} // namespace

class LifecycleTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fixture::scenario(fixture::oneCamera(kName, R"("width": 64, "height": 48, "fps": 40)"));
    }

    // The set-up after a successful open is nine calls in a fixed order; the colour mode picks
    // the format and the image size.
    void openSetsUpInOrder_data()
    {
        QTest::addColumn<bool>("color");
        QTest::addColumn<int>("format");
        QTest::newRow("colour") << true << 10;
        QTest::newRow("monochrome") << false << 30;
    }
    void openSetsUpInOrder()
    {
        QFETCH(bool, color);
        QFETCH(int, format);
        auto camera = fixture::camera(kName);
        camera->SetColor(color);
        QVERIFY(camera->CameraOpen());
        const uint32_t handle = handleOf(kName);
        QVERIFY(handle != 0);
        QCOMPARE(calls(), QStringList({
            "dvpOpenByName(\"T\", 1)",
            h("dvpSetGammaState(%1, true)", handle),
            h("dvpSetContrastState(%1, true)", handle),
            h("dvpSetSharpnessState(%1, true)", handle),
            h("dvpSetTargetFormat(%1, ", handle) + QString::number(format) + ")",
            h("dvpSetConfigString(%1, \"HdrEnable\", \"false\")", handle),
            h("dvpSetAeOperation(%1, 0)", handle),
            h("dvpGetRoi(%1)", handle),
            h("dvpSetLinkTimeout(%1, 500)", handle),
            h("dvpRegisterEventCallback(%1, 7)", handle),
        }));
        int w = 0, hgt = 0;
        camera->GetImageResolution(w, hgt);
        QCOMPARE(w, 64);
        QCOMPARE(hgt, 48);
        QVERIFY(camera->IsCameraConnect());
    }

    void openFailureIsLogged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("injected");
        QTest::addColumn<QString>("line");
        QTest::newRow("unknown camera") << "NOPE" << 0 << "open Do3think fail, error is : -4";
        QTest::newRow("sdk refuses") << kName << -7 << "open Do3think fail, error is : -7";
    }
    void openFailureIsLogged()
    {
        QFETCH(QString, name);
        QFETCH(int, injected);
        QFETCH(QString, line);
        if (injected) {
            camsim::Fault f;
            f.function = "dvpOpenByName";
            f.status = injected;
            camsim::injectFault(f);
        }
        auto camera = fixture::camera(name);
        fixture::LogCapture log;
        QVERIFY(!camera->CameraOpen());
        QCOMPARE(log.lines(), QStringList({line}));
        QCOMPARE(calls(), QStringList({"dvpOpenByName(\"" + name + "\", 1)"}));
        int w = 0, hgt = 0;
        camera->GetImageResolution(w, hgt);
        QCOMPARE(w, 1920); // sizes stay as they were
    }

    // A region the buffers cannot be sized for fails the open and gives the camera back.
    void unusableRegionFailsTheOpen_data()
    {
        QTest::addColumn<std::string>("json");
        QTest::addColumn<bool>("roiFails");
        QTest::newRow("too large") << fixture::oneCamera(kName, R"("width": 65536, "height": 65536)") << false;
        QTest::newRow("region query fails") << fixture::oneCamera(kName) << true;
    }
    void unusableRegionFailsTheOpen()
    {
        QFETCH(std::string, json);
        QFETCH(bool, roiFails);
        fixture::scenario(json);
        if (roiFails) {
            camsim::Fault f;
            f.function = "dvpGetRoi";
            camsim::injectFault(f);
        }
        auto camera = fixture::camera(kName);
        camera->SetColor(true);
        fixture::LogCapture log;
        QVERIFY(!camera->CameraOpen());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith("open Do3think fail"));
        camsim::CameraState state;
        camsim::cameraState(kName, &state);
        QVERIFY(!state.open);
        QVERIFY(!camera->CameraStart());
    }

    // Buffers that do not fit in memory fail the open with a line naming the size, and the
    // camera is given back; the size limit counts the bytes of the mode in force, so a
    // monochrome image that would not fit in colour still gets as far as the allocation.
    void largeImagesFailTheOpenCleanly_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("color");
        QTest::addColumn<QString>("line");
        QTest::newRow("colour, 2 GiB a buffer") << 23170 << true
            << "open Do3think fail, no memory for two images of bytes : 2147395600";
        QTest::newRow("monochrome beyond the colour limit") << 40000 << false
            << "open Do3think fail, no memory for two images of bytes : 1600000000";
        QTest::newRow("monochrome beyond the byte count") << 46341 << false
            << "open Do3think fail, image size is : 46341 46341";
        QTest::newRow("colour beyond the byte count") << 23171 << true
            << "open Do3think fail, image size is : 23171 23171";
    }
    void largeImagesFailTheOpenCleanly()
    {
        QFETCH(int, side);
        QFETCH(bool, color);
        QFETCH(QString, line);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OPEN_UNDER_LIMIT", "1");
        env.insert("OPEN_WIDTH", QString::number(side));
        env.insert("OPEN_HEIGHT", QString::number(side));
        env.insert("OPEN_COLOR", color ? "1" : "0");
        // Under the sanitizers a failed allocation returns null, as it does without them.
        for (const char *options : {"ASAN_OPTIONS", "TSAN_OPTIONS"})
            env.insert(options, env.value(options) + ":allocator_may_return_null=1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(out + child.readAllStandardError()));
        QCOMPARE(out.split('\n', Qt::SkipEmptyParts), QStringList({"opened 0", line}));
    }

    // The grab loop needs no descriptor: a process that has none left still streams, rather than
    // aborting in the thread's start (an event dispatcher's wake-up pipe).
    void startingNeedsNoDescriptor()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' own checks make descriptors (a pipe to test memory), and report
        // false errors without them.
        QSKIP("the sanitizers need descriptors of their own");
#endif
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("START_WITHOUT_DESCRIPTORS", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(out + child.readAllStandardError()));
        QCOMPARE(out.trimmed(), QStringLiteral("started 1 frames 2"));
    }

    // dvpStart only from state 0 and dvpStop only from state 2; the grab thread starts anyway.
    void startAndStopFollowTheStreamState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<bool>("stops");
        QTest::newRow("stopped") << 0 << true << false;
        QTest::newRow("running") << 2 << false << true;
        QTest::newRow("other") << 1 << false << false;
    }
    void startAndStopFollowTheStreamState()
    {
        QFETCH(int, state);
        QFETCH(bool, starts);
        QFETCH(bool, stops);
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        const uint32_t handle = handleOf(kName);
        camsim::reportStreamState(kName, state);
        camsim::clearJournal();
        QVERIFY(camera->CameraStart());
        QCOMPARE(calls("dvpStart").size(), starts ? 1 : 0);
        camera->CameraStop();
        QCOMPARE(calls("dvpStop").size(), stops ? 1 : 0);
        QCOMPARE(calls("dvpGetStreamState"), QStringList({h("dvpGetStreamState(%1)", handle),
                                                          h("dvpGetStreamState(%1)", handle)}));
        camera->CameraClose();
    }

    void startAndStopOnClosedCamera()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(!camera->CameraStart());
        camera->CameraStop();
        QCOMPARE(calls(), QStringList({"dvpIsValid(0)", "dvpIsValid(0)"}));
        QVERIFY(camera->CameraOpen());
        camera->CameraClose();
        camsim::clearJournal();
        QVERIFY(!camera->CameraStart());
        QCOMPARE(calls(), QStringList({"dvpIsValid(0)"}));
    }

    void streamStateFailureRefusesStart()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        camsim::Fault f;
        f.function = "dvpGetStreamState";
        f.count = 1;
        camsim::injectFault(f);
        QVERIFY(!camera->CameraStart());
        QCOMPARE(calls("dvpStart").size(), 0);
    }

    void restartFindsTheCameraByName_data()
    {
        QTest::addColumn<std::string>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("enumerated");
        QTest::newRow("found") << cameras(3) << "CAM-2" << "" << true << QStringList() << 3;
        QTest::newRow("beyond 16") << cameras(20) << "CAM-17" << "" << false << QStringList() << 16;
        QTest::newRow("index 15") << cameras(20) << "CAM-15" << "" << true << QStringList() << 16;
        QTest::newRow("no camera") << std::string(R"({"cameras": []})") << "CAM-0" << "" << false << QStringList() << 0;
        QTest::newRow("letter case") << cameras(2) << "cam-1" << "" << false << QStringList() << 2;
        QTest::newRow("enum fails at 1") << cameras(3) << "CAM-2" << "dvpEnum" << true
                                         << QStringList({"Enumerate fail!"}) << 3;
        QTest::newRow("refresh fails") << cameras(3) << "CAM-2" << "dvpRefresh" << false
                                       << QStringList({"find camera fail"}) << 0;
        QTest::newRow("open fails") << cameras(3) << "CAM-1" << "dvpOpenByName" << false
                                    << QStringList({"open Do3think fail, error is : -1"}) << 2;
    }
    void restartFindsTheCameraByName()
    {
        QFETCH(std::string, json);
        QFETCH(QString, name);
        QFETCH(QString, fault);
        QFETCH(bool, result);
        QFETCH(QStringList, log);
        QFETCH(int, enumerated);
        fixture::scenario(json);
        if (!fault.isEmpty()) {
            camsim::Fault f;
            f.function = fault.toStdString();
            f.index = fault == "dvpEnum" ? 1 : -1;
            camsim::injectFault(f);
        }
        auto camera = fixture::camera(name);
        fixture::LogCapture capture;
        QCOMPARE(camera->CameraRestart(), result);
        QCOMPARE(capture.lines(), log);
        QCOMPARE(calls("dvpEnum").size(), enumerated);
        QCOMPARE(camera->IsCameraConnect(), result);
        if (fault == "dvpOpenByName") // the start is tried also after a failed open
            QCOMPARE(calls("dvpIsValid").size(), 1);
        camera->CameraLost();
    }

    // The SDK's disconnect event arrives on its own thread; the host closes with CameraLost and
    // brings the camera back with CameraRestart, which delivers fresh frames.
    void disconnectAndRecover()
    {
        auto camera = fixture::camera(kName);
        camera->SetColor(true);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        const uint32_t before = nextStamp(camera.get(), 4);
        QVERIFY(before != 0);

        std::atomic<QThread *> signalThread{nullptr};
        int lost = 0; // counted here, on the test's thread
        connect(camera.get(), &CameraInterface::sigCameraLost, this,
                [&] { signalThread = QThread::currentThread(); }, Qt::DirectConnection);
        connect(camera.get(), &CameraInterface::sigCameraLost, this, [&] { ++lost; }, Qt::QueuedConnection);
        fixture::LogCapture log;
        QVERIFY(camsim::disconnect(kName));
        QTRY_COMPARE(lost, 1);
        QVERIFY(signalThread.load() && signalThread.load() != QThread::currentThread());
        QVERIFY(!camera->IsCameraConnect());
        QTRY_COMPARE(log.lines(), QStringList({"\"camera T disconnect\""}));

        camera->CameraLost();
        QVERIFY(!camera->CameraRestart()); // still gone
        QVERIFY(!camera->IsCameraConnect());
        camsim::reconnect(kName);
        QTRY_VERIFY(camera->CameraRestart());
        QVERIFY(camera->IsCameraConnect());
        const uint32_t after = nextStamp(camera.get(), 4);
        QVERIFY2(after > before, qPrintable(QString("%1 after %2").arg(after).arg(before)));
    }

    // With an SDK that takes its time over a lost camera, closing and recovering stay bounded:
    // CameraLost by the link timeout and the grab thread's last pause, a restart attempt of a
    // camera that is not listed by a refresh. The times are printed.
    void aLossWithASlowSdk_data()
    {
        QTest::addColumn<bool>("lostFirst"); // CameraLost, or CameraClose straight away
        QTest::newRow("lost") << true;
        QTest::newRow("close") << false;
    }
    void aLossWithASlowSdk()
    {
        QFETCH(bool, lostFirst);
        fixture::scenario(R"({"sdk": {"lostCalls": "wait"}, "cameras": [{"name": ")" + std::string(kName)
                          + R"(", "width": 64, "height": 48, "fps": 40}]})");
        auto camera = fixture::camera(kName);
        camera->SetColor(true);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), 4));
        QVERIFY(camsim::disconnect(kName));
        QTRY_VERIFY(!camera->IsCameraConnect());
        QElapsedTimer timer;
        timer.start();
        if (lostFirst)
            camera->CameraLost();
        else
            camera->CameraClose();
        const qint64 closing = timer.restart();
        QVERIFY(!camera->CameraRestart());
        const qint64 restart = timer.restart();
        camsim::reconnect(kName);
        qint64 back = -1;
        for (QElapsedTimer since; back < 0 && (!since.isValid() || since.elapsed() < 5000); QTest::qWait(20)) {
            if (!since.isValid())
                since.start();
            timer.restart();
            if (camera->CameraRestart())
                back = timer.elapsed();
        }
        QVERIFY(back >= 0);
        const QString times = QStringLiteral("%1 %2 ms, a restart attempt while gone %3 ms, the restart that finds it %4 ms")
                                  .arg(lostFirst ? "CameraLost" : "CameraClose").arg(closing).arg(restart).arg(back);
        qInfo("%s", qPrintable(times));
        QVERIFY2(closing >= 450 && closing < 3000, qPrintable(times));
        QVERIFY2(restart < 1000 && back < 1000, qPrintable(times));
        QVERIFY(nextStamp(camera.get(), 4));
    }

    // A host may delete the camera in a slot connected directly to the loss signal, on the
    // SDK's thread; the plug-in then touches the object no more, and the log line still comes.
    void cameraDeletedInDirectLossSlot()
    {
        auto owned = fixture::camera(kName);
        CameraInterface *camera = owned.release();
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera, 1) != 0);
        std::atomic<bool> deleted{false};
        connect(camera, &CameraInterface::sigCameraLost, camera, [camera, &deleted] {
            delete camera;
            deleted = true;
        }, Qt::DirectConnection);
        fixture::LogCapture log;
        QVERIFY(camsim::disconnect(kName));
        QTRY_VERIFY(deleted.load());
        QTRY_COMPARE(log.lines(), QStringList({"\"camera T disconnect\""}));
        camsim::CameraState state;
        camsim::cameraState(kName, &state);
        QVERIFY(!state.open);
    }

    // Cameras lost at the same moment, while the host's thread is busy, each reach the host's
    // thread once through queued connections, and all come back; done in rounds so that the
    // losses pile up unprocessed on the host's side.
    void simultaneousLossesEachReachTheHost()
    {
        constexpr int count = 8;
        fixture::scenario(cameras(count));
        std::vector<std::string> names;
        std::vector<fixture::CameraPtr> objects;
        std::vector<int> lost(count, 0); // counted on the test's thread
        QSemaphore signalled;
        for (int i = 0; i < count; ++i) {
            names.push_back("CAM-" + std::to_string(i));
            objects.push_back(fixture::camera(QString::fromStdString(names.back())));
            CameraInterface *camera = objects.back().get();
            connect(camera, &CameraInterface::sigCameraLost, this, [&] { signalled.release(); },
                    Qt::DirectConnection);
            connect(camera, &CameraInterface::sigCameraLost, this, [&lost, i] { ++lost[size_t(i)]; },
                    Qt::QueuedConnection);
            QVERIFY(camera->CameraOpen());
            QVERIFY(camera->CameraStart());
        }
        for (int round = 1; round <= 3; ++round) {
            for (const std::string &name : names)
                QVERIFY(camsim::disconnect(name));
            // Blocks without handling events until the SDK's thread has raised every loss.
            QVERIFY(signalled.tryAcquire(count, 5000));
            for (const auto &camera : objects)
                QVERIFY(!camera->IsCameraConnect());
            QTRY_COMPARE(lost, std::vector<int>(count, round));

            for (const std::string &name : names)
                camsim::reconnect(name);
            // A reconnect runs on the simulator's event thread: each camera is listed again
            // before its restart looks for it.
            for (const std::string &name : names) {
                const auto listed = [&name] {
                    camsim::CameraState state;
                    return camsim::cameraState(name, &state) && state.connected;
                };
                QTRY_VERIFY(listed());
            }
            for (const auto &camera : objects) {
                camera->CameraLost();
                QVERIFY(camera->CameraRestart());
            }
            for (const auto &camera : objects)
                QVERIFY(nextStamp(camera.get(), 1));
        }
    }

    // CameraClose returns also when the thread was never started or its run flag is still set.
    void closeNeverHangs_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("opened, never started") << "open";
        QTest::newRow("started, then lost") << "lost";
        QTest::newRow("stop could not read the state") << "stateFails";
        QTest::newRow("started, no stop") << "noStop";
    }
    void closeNeverHangs()
    {
        QFETCH(QString, how);
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        if (how != "open") {
            QVERIFY(camera->CameraStart());
            QTest::qWait(350);
        }
        if (how == "lost") {
            camsim::disconnect(kName);
            QTRY_VERIFY(!camera->IsCameraConnect());
            camera->CameraStop(); // finds the handle invalid and leaves the flag set
        } else if (how == "stateFails") {
            camsim::Fault f;
            f.function = "dvpGetStreamState";
            camsim::injectFault(f);
            camera->CameraStop();
        }
        QElapsedTimer timer;
        timer.start();
        camera->CameraClose();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        camsim::CameraState state;
        camsim::cameraState(kName, &state);
        QVERIFY(!state.open);
    }

    // A start right after a stop, as RestoreDefaultSettings makes, leaves a running grab thread.
    void startRightAfterStopKeepsGrabbing()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        const uint32_t first = nextStamp(camera.get(), 1);
        QVERIFY(first);
        camera->CameraStop();
        QVERIFY(camera->CameraStart());
        QTest::qWait(100);
        const uint32_t later = nextStamp(camera.get(), 1);
        QVERIFY(later > first);
        QTest::qWait(600);
        QVERIFY(nextStamp(camera.get(), 1) > later);
    }

    // Opening over an open, streaming camera closes it first instead of leaving its thread
    // writing into replaced buffers; restart on a camera not closed works the same way.
    void reopenOverOpenCamera()
    {
        auto camera = fixture::camera(kName);
        camera->SetColor(true);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), 4));
        camera->SetColor(false);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), 1));
        QVERIFY(camera->CameraRestart());
        QVERIFY(nextStamp(camera.get(), 1));
    }

    // Defaults that carry a smaller region: the plug-in must report the new size and fill images
    // of it whole, never reading past a frame of the smaller size.
    void defaultsOfASmallerRegion_data()
    {
        QTest::addColumn<bool>("color");
        QTest::newRow("colour") << true;
        QTest::newRow("mono") << false;
    }

    void defaultsOfASmallerRegion()
    {
        QFETCH(bool, color);
        const int width = 32, height = 24;
        fixture::scenario(R"({"cameras": [{"name": ")" + std::string(kName)
                          + R"(", "width": 64, "height": 48, "fps": 40}], "sdk": {"defaultRegion": "smaller"}})");
        const int bytesPerPixel = color ? 4 : 1;
        auto camera = fixture::camera(kName);
        camera->SetColor(color);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), bytesPerPixel));
        for (int reset = 0; reset < 2; ++reset) { // the second finds the region unchanged
            QJsonObject settings;
            camera->RestoreDefaultSettings(settings, 0);
            int w = 0, h = 0;
            camera->GetImageResolution(w, h);
            QCOMPARE(w, width);
            QCOMPARE(h, height);
            for (int frame = 0; frame < 3; ++frame) {
                std::vector<unsigned char> image = fixture::imageBuffer(camera.get(), bytesPerPixel);
                QCOMPARE(image.size(), size_t(width * height * bytesPerPixel));
                QVERIFY(fixture::waitForImage(camera.get(), image));
                const int64_t pixels = int64_t(width) * height;
                const uint32_t first = camsim::readStamp(image.data(), pixels, bytesPerPixel, false);
                QVERIFY(first != 0);
                QCOMPARE(camsim::readStamp(image.data(), pixels, bytesPerPixel, true), first);
            }
        }
    }

    // Defaults that carry a larger region: the host's buffer holds the image that the open
    // reported, so the camera is closed, with a line that says why, rather than streamed into
    // images that the host's buffer cannot hold. The buffer ends at a page that cannot be
    // touched, so a byte written past it faults in any build.
    void defaultsOfALargerRegionCloseTheCamera_data()
    {
        QTest::addColumn<bool>("color");
        QTest::newRow("colour") << true;
        QTest::newRow("mono") << false;
    }

    void defaultsOfALargerRegionCloseTheCamera()
    {
        QFETCH(bool, color);
        fixture::scenario(R"({"cameras": [{"name": ")" + std::string(kName)
                          + R"(", "width": 64, "height": 48, "fps": 40}], "sdk": {"defaultRegion": "larger"}})");
        const int bytesPerPixel = color ? 4 : 1;
        auto camera = fixture::camera(kName);
        camera->SetColor(color);
        QVERIFY(camera->CameraOpen());
        int w = 0, h = 0;
        camera->GetImageResolution(w, h);
        QCOMPARE(QSize(w, h), QSize(64, 48));
        const size_t bytes = size_t(w) * size_t(h) * size_t(bytesPerPixel);
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t mapped = (bytes + page - 1) / page * page + page;
        void *const map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(map != MAP_FAILED);
        struct Unmap {
            void *p;
            size_t n;
            ~Unmap() { munmap(p, n); }
        } unmap{map, mapped};
        QCOMPARE(mprotect(static_cast<char *>(map) + mapped - page, page, PROT_NONE), 0);
        unsigned char *const image = static_cast<unsigned char *>(map) + (mapped - page - bytes);
        const auto waitForImage = [&](int timeoutMs) {
            return QTest::qWaitFor([&] { return camera->GetImage(image); }, timeoutMs);
        };
        QVERIFY(camera->CameraStart());
        QVERIFY(waitForImage(5000));
        fixture::LogCapture log;
        camsim::clearJournal();
        QJsonObject settings;
        camera->RestoreDefaultSettings(settings, 0);
        QVERIFY(!waitForImage(800));
        QCOMPARE(log.lines(), QStringList{"restore default settings fail, image larger than the open's : 96 72"});
        QCOMPARE(calls("dvpClose").size(), 1);
        QCOMPARE(calls("dvpStart").size(), 0);
        QCOMPARE(handleOf(kName), 0u);
        QVERIFY(!camera->CameraStart()); // closed: nothing to start
        QVERIFY(!waitForImage(500));
        // A new open reports the new size, and the host sizes its buffer for it.
        QVERIFY(camera->CameraOpen());
        camera->GetImageResolution(w, h);
        QCOMPARE(QSize(w, h), QSize(96, 72));
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), bytesPerPixel) != 0);
    }

    // The plug-in's trigger mode selects the software source but sends no trigger (SoftWareTrig
    // does nothing), so the frames stop, as on a real camera, until something else triggers.
    void triggerModeStopsTheFrames()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), 1) != 0);
        camera->CameraChangeTrig(true);
        camera->SoftWareTrig();
        std::vector<unsigned char> image = fixture::imageBuffer(camera.get(), 1);
        camera->GetImage(image.data()); // what was published before
        QTest::qWait(400);
        camera->GetImage(image.data()); // a frame that was in flight
        QVERIFY(!fixture::waitForImage(camera.get(), image, 800));
        QVERIFY(camsim::trigger(kName));
        QVERIFY(fixture::waitForImage(camera.get(), image, 3000));
        camera->CameraChangeTrig(false);
        QVERIFY(nextStamp(camera.get(), 1) != 0);
        QVERIFY(nextStamp(camera.get(), 1) != 0);
    }

    // A closed handle's frame memory is gone (the simulator frees it at dvpClose, as an SDK
    // does), so CameraClose must not close the handle under a frame that the grab thread is
    // still converting. The close is timed to land in the conversion of a large frame: the next
    // grab follows a publication by the loop's 50 ms pause. Under AddressSanitizer a read after
    // the close is a use-after-free; in plain builds the unmapped frame faults.
    void closeNeverPullsAFrameFromUnderTheGrab_data()
    {
        QTest::addColumn<std::string>("stoppedStream");
        QTest::addColumn<bool>("color");
        QTest::newRow("stopped stream fails, colour") << std::string("fails") << true;
        QTest::newRow("stopped stream waits, colour") << std::string("waits") << true;
        QTest::newRow("stopped stream fails, mono") << std::string("fails") << false;
    }
    void closeNeverPullsAFrameFromUnderTheGrab()
    {
        QFETCH(std::string, stoppedStream);
        QFETCH(bool, color);
        fixture::scenario(withSdk(fixture::oneCamera(kName, R"("width": 4096, "height": 3000, "fps": 1000)"),
                                  sdkChoice("stoppedStream", stoppedStream)));
        auto camera = fixture::camera(kName);
        camera->SetColor(color);
        std::vector<unsigned char> image;
        qint64 slowestClose = 0;
        for (int round = 0; round < 12; ++round) {
            QVERIFY(camera->CameraOpen());
            image = fixture::imageBuffer(camera.get(), color ? 4 : 1);
            QVERIFY(camera->CameraStart());
            QElapsedTimer wait;
            wait.start();
            while (!camera->GetImage(image.data()) && wait.elapsed() < 5000)
                QThread::usleep(200);
            QThread::msleep(49 + unsigned(round % 6)); // into the next grab's hand-off
            slowestClose = std::max(slowestClose, millisecondsOf([&] {
                camera->CameraStop();
                camera->CameraClose();
            }));
        }
        qInfo("stop and close, slowest of 12: %lld ms", slowestClose);
        // A 12 MP hand-off is slow under the sanitizers; the small frames of the next test bound
        // the close tightly.
        QVERIFY2(slowestClose < 3000, qPrintable(QString::number(slowestClose)));
    }

    // Whether the SDK fails a grab on a stopped stream at once or waits its timeout, a stop and
    // a close, and a reset to defaults (which stops and starts), return promptly.
    void stopCloseAndResetArePrompt_data()
    {
        QTest::addColumn<std::string>("stoppedStream");
        QTest::newRow("stopped stream fails") << std::string("fails");
        QTest::newRow("stopped stream waits") << std::string("waits");
    }
    void stopCloseAndResetArePrompt()
    {
        QFETCH(std::string, stoppedStream);
        fixture::scenario(withSdk(fixture::oneCamera(kName, R"("width": 64, "height": 48, "fps": 40)"),
                                  sdkChoice("stoppedStream", stoppedStream)));
        auto camera = fixture::camera(kName);
        qint64 slowestReset = 0, slowestClose = 0;
        for (int round = 0; round < 5; ++round) {
            QVERIFY(camera->CameraOpen());
            QVERIFY(camera->CameraStart());
            QVERIFY(nextStamp(camera.get(), 1));
            QJsonObject settings;
            slowestReset = std::max(slowestReset, millisecondsOf([&] { camera->RestoreDefaultSettings(settings, 0); }));
            const uint32_t afterReset = nextStamp(camera.get(), 1);
            QVERIFY(afterReset);
            slowestClose = std::max(slowestClose, millisecondsOf([&] {
                camera->CameraStop();
                camera->CameraClose();
            }));
        }
        qInfo("slowest of 5: reset to defaults %lld ms, stop and close %lld ms", slowestReset, slowestClose);
        QVERIFY2(slowestReset < 500, qPrintable(QString::number(slowestReset)));
        QVERIFY2(slowestClose < 500, qPrintable(QString::number(slowestClose)));
    }

    // The SDK hands a closed handle's value to the next open. Nothing of the closed camera, not
    // its operations, its grab thread or its loss callback, may reach the camera that has it now.
    void aReusedHandleBelongsToItsNewCamera_data()
    {
        QTest::addColumn<bool>("lostFirst");
        QTest::newRow("closed") << false;
        QTest::newRow("lost, then closed") << true;
    }
    void aReusedHandleBelongsToItsNewCamera()
    {
        QFETCH(bool, lostFirst);
        fixture::scenario("{\"cameras\": [{\"name\": \"A\", \"width\": 64, \"height\": 48, \"fps\": 40},"
                          " {\"name\": \"B\", \"width\": 32, \"height\": 16, \"fps\": 40}]}");
        auto a = fixture::camera("A");
        auto b = fixture::camera("B");
        int bLost = 0;
        connect(b.get(), &CameraInterface::sigCameraLost, this, [&] { ++bLost; }, Qt::QueuedConnection);
        QVERIFY(a->CameraOpen());
        QVERIFY(a->CameraStart());
        QVERIFY(nextStamp(a.get(), 1));
        const uint32_t value = handleOf("A");
        if (lostFirst) {
            camsim::disconnect("A");
            QTRY_VERIFY(!a->IsCameraConnect());
        }
        a->CameraLost();
        QVERIFY(b->CameraOpen());
        QCOMPARE(handleOf("B"), value);
        QVERIFY(b->CameraStart());
        QVERIFY(nextStamp(b.get(), 1));
        camsim::CameraState before;
        QVERIFY(camsim::cameraState("B", &before));

        // The closed object's calls, its loss and its return reach no one else.
        a->SetExposeTime(1);
        a->SetAdjustPlus(64);
        a->SetHMirror(true);
        a->CameraChangeTrig(true);
        a->CameraStop();
        a->CameraClose();
        QJsonObject settings;
        a->RestoreDefaultSettings(settings, 0);
        camsim::reconnect("A");
        QTest::qWait(50);
        camsim::disconnect("A");
        QTest::qWait(100);

        camsim::CameraState after;
        QVERIFY(camsim::cameraState("B", &after));
        QVERIFY(after.streaming);
        QCOMPARE(after.exposure, before.exposure);
        QCOMPARE(after.gain, before.gain);
        QCOMPARE(after.flipHorizontal, false);
        QCOMPARE(after.trigger, false);
        QVERIFY(b->IsCameraConnect());
        QCOMPARE(bLost, 0);
        QVERIFY(nextStamp(b.get(), 1));
        std::vector<unsigned char> image = fixture::imageBuffer(b.get(), 1);
        QCOMPARE(image.size(), size_t(32 * 16));
    }

    // Some SDKs keep a lost camera's handle valid and fail the calls on it, others invalidate
    // it. Either way the host's stop and close after a loss return, and the restart brings the
    // camera back.
    void stopAndCloseAfterALoss_data()
    {
        QTest::addColumn<std::string>("lostHandle");
        QTest::newRow("lost handle invalid") << std::string("invalid");
        QTest::newRow("lost handle stays valid") << std::string("valid");
    }
    void stopAndCloseAfterALoss()
    {
        QFETCH(std::string, lostHandle);
        fixture::scenario(withSdk(fixture::oneCamera(kName, R"("width": 64, "height": 48, "fps": 40)"),
                                  sdkChoice("lostHandle", lostHandle)));
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        const uint32_t before = nextStamp(camera.get(), 1);
        QVERIFY(before);
        const uint32_t value = handleOf(kName);
        camsim::disconnect(kName);
        QTRY_VERIFY(!camera->IsCameraConnect());
        bool valid = false;
        dvpIsValid(value, &valid);
        QCOMPARE(valid, lostHandle == "valid");
        const qint64 took = millisecondsOf([&] {
            camera->CameraStop();
            camera->CameraClose();
        });
        QVERIFY2(took < 1500, qPrintable(QString::number(took)));
        QVERIFY(calls("dvpClose").contains(h("dvpClose(%1)", value)));
        QVERIFY(!camera->CameraRestart());
        camsim::reconnect(kName);
        QTRY_VERIFY(camera->CameraRestart());
        QVERIFY(camera->IsCameraConnect());
        QVERIFY(nextStamp(camera.get(), 1) > before);
    }

    // After a loss the host may re-open with a plain CameraOpen instead of CameraRestart: the
    // camera then counts as connected again.
    void plainOpenAfterALossReconnects()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), 1));
        camsim::disconnect(kName);
        QTRY_VERIFY(!camera->IsCameraConnect());
        camera->CameraLost();
        camsim::reconnect(kName);
        QTRY_VERIFY(camera->CameraOpen());
        QVERIFY(camera->IsCameraConnect());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), 1));
    }

    // The SDK may call the registered callback with other event codes: only 7 is a loss.
    void onlyTheDisconnectEventIsALoss_data()
    {
        QTest::addColumn<int>("event");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("6") << 6;
        QTest::newRow("8") << 8;
        QTest::newRow("-7") << -7;
        QTest::newRow("0x10007") << 0x10007;
    }
    void onlyTheDisconnectEventIsALoss()
    {
        QFETCH(int, event);
        auto camera = fixture::camera(kName);
        int lost = 0;
        connect(camera.get(), &CameraInterface::sigCameraLost, this, [&] { ++lost; }, Qt::DirectConnection);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        fixture::LogCapture log;
        QVERIFY(camsim::raiseEvent(kName, event, 1));
        QVERIFY(camera->IsCameraConnect());
        QCOMPARE(lost, 0);
        QCOMPARE(log.lines(), QStringList());
        QVERIFY(nextStamp(camera.get(), 1));
        QVERIFY(camsim::raiseEvent(kName, DVP_EVENT_DISCONNECTED));
        QVERIFY(!camera->IsCameraConnect());
        QCOMPARE(lost, 1);
        QCOMPARE(log.lines(), QStringList({"\"camera T disconnect\""}));
    }

    // The camera may go away between any two SDK calls of an open, a start or a restart. The
    // plug-in may then call it connected or not, but it returns, and once the camera is back a
    // CameraLost and a CameraRestart bring its frames back.
    void aLossBetweenAnyTwoCalls_data()
    {
        QTest::addColumn<QString>("during");
        QTest::addColumn<QString>("function");
        const QStringList openCalls = {"dvpOpenByName", "dvpSetGammaState", "dvpSetContrastState",
                                       "dvpSetSharpnessState", "dvpSetTargetFormat", "dvpSetConfigString",
                                       "dvpSetAeOperation", "dvpGetRoi", "dvpSetLinkTimeout",
                                       "dvpRegisterEventCallback"};
        const QStringList startCalls = {"dvpIsValid", "dvpGetStreamState", "dvpStart", "dvpGetFrame"};
        for (const QString &f : openCalls + startCalls)
            QTest::newRow(qPrintable("open and start: before " + f)) << "open" << f;
        for (const QString &f : QStringList{"dvpRefresh", "dvpEnum"} + openCalls + startCalls)
            QTest::newRow(qPrintable("restart: before " + f)) << "restart" << f;
    }
    void aLossBetweenAnyTwoCalls()
    {
        QFETCH(QString, during);
        QFETCH(QString, function);
        auto camera = fixture::camera(kName);
        if (during == "restart") {
            QVERIFY(camera->CameraOpen());
            QVERIFY(camera->CameraStart());
            QVERIFY(nextStamp(camera.get(), 1));
            camera->CameraLost();
        }
        camsim::Fault loss;
        loss.function = function.toStdString();
        loss.count = 1;
        loss.disconnect = kName;
        camsim::injectFault(loss);
        const qint64 took = millisecondsOf([&] {
            if (during == "open") {
                camera->CameraOpen();
                camera->CameraStart();
            } else {
                camera->CameraRestart();
            }
            QTest::qWait(400); // the grab thread's first grab, and the loss's callback
        });
        QVERIFY2(took < 3000, qPrintable(QString::number(took)));
        camsim::CameraState state;
        QVERIFY(camsim::cameraState(kName, &state));
        QVERIFY(!state.connected);
        camsim::reconnect(kName);
        camera->CameraLost();
        QTRY_VERIFY(camera->CameraRestart());
        QVERIFY(camera->IsCameraConnect());
        QVERIFY(nextStamp(camera.get(), 1));
    }

    // Deleting a streaming camera stops it, joins its thread and closes the handle.
    void destroyStreamingCamera()
    {
        auto camera = fixture::camera(kName);
        QVERIFY(camera->CameraOpen());
        QVERIFY(camera->CameraStart());
        QVERIFY(nextStamp(camera.get(), 1));
        const uint32_t handle = handleOf(kName);
        camera.reset();
        QVERIFY(calls("dvpClose").contains(h("dvpClose(%1)", handle)));
        camsim::CameraState state;
        camsim::cameraState(kName, &state);
        QVERIFY(!state.open);
        // A disconnect after the deletion reaches no callback of the deleted object.
        camsim::disconnect(kName);
        QTest::qWait(100);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("OPEN_UNDER_LIMIT"))
        return openUnderAddressLimit();
    if (qEnvironmentVariableIsSet("START_WITHOUT_DESCRIPTORS"))
        return startWithoutDescriptors();
    LifecycleTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_lifecycle.moc"
