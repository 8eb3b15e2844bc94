// The one camera session every host drives a camera through, built twice: without a
// QCoreApplication (as the GStreamer element and the Python module run) and inside one (as camhost
// and the viewer run). Opening with settings, the known state, frames waited for from several
// threads and given to a sink, a wait ended from another thread, a loss and a return with what
// the user set applied again exactly (the simulated camera comes back with its power-on defaults,
// as a real one does), a return at another size, the end of a recovery, a close while a host
// waits, and the plug-in's own words when an open fails.
#include "camerasession.h"
#include "fixture.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char kName[] = "S";

camsim::CameraState stateOf(const char *name)
{
    camsim::CameraState state;
    camsim::cameraState(name, &state);
    return state;
}

settingsfile::Settings checked(const QJsonObject &document)
{
    settingsfile::Settings settings;
    QString error;
    if (!settingsfile::check(document, &settings, &error))
        qFatal("bad test settings: %s", qPrintable(error));
    return settings;
}

CameraSession::Options options(const char *camera)
{
    CameraSession::Options o;
    o.plugin.pluginPath = QStringLiteral(DO3THINK_PLUGIN_PATH);
    o.camera = QString::fromUtf8(camera);
    return o;
}

// Events as the listener heard them, for any thread to read.
struct Heard {
    std::mutex lock;
    std::vector<CameraSession::Event> events;

    CameraSession::Listener listener()
    {
        return [this](const CameraSession::Event &e) {
            if (e.kind == CameraSession::Event::Values)
                return;
            std::lock_guard<std::mutex> locker(lock);
            events.push_back(e);
        };
    }
    QStringList kinds()
    {
        std::lock_guard<std::mutex> locker(lock);
        QStringList k;
        for (const auto &e : events)
            k << (e.kind == CameraSession::Event::Lost      ? "lost"
                  : e.kind == CameraSession::Event::Back    ? "back"
                  : e.kind == CameraSession::Event::Attempt ? "attempt"
                  : e.kind == CameraSession::Event::Closed  ? "closed"
                                                            : "gone");
        k.removeAll("attempt");
        return k;
    }
    int count(CameraSession::Event::Kind kind)
    {
        std::lock_guard<std::mutex> locker(lock);
        return int(std::count_if(events.begin(), events.end(), [kind](const auto &e) { return e.kind == kind; }));
    }
};

std::vector<unsigned char> buffer(const CameraSession &s)
{
    return std::vector<unsigned char>(size_t(s.imageBytes()));
}

uint32_t stampOf(const std::vector<unsigned char> &image, int bytesPerPixel)
{
    return camsim::readStamp(image.data(), int64_t(image.size()) / bytesPerPixel, bytesPerPixel, false);
}

CameraSession::Wait next(CameraSession &s, std::vector<unsigned char> &image, int timeoutMs)
{
    return s.nextFrame(image.data(), qint64(image.size()), timeoutMs);
}

// The camera's values that the vocabulary sets, for comparing one moment with another.
struct Values {
    double exposure = 0;
    float gain = 0;
    int sharpness = 0, contrast = 0, gamma = 0;
    bool hmirror = false, vmirror = false, trigger = false;
    std::string hdr;
    bool operator==(const Values &o) const
    {
        return exposure == o.exposure && gain == o.gain && sharpness == o.sharpness && contrast == o.contrast
               && gamma == o.gamma && hmirror == o.hmirror && vmirror == o.vmirror && trigger == o.trigger
               && hdr == o.hdr;
    }
};

Values valuesOf(const char *name)
{
    const camsim::CameraState s = stateOf(name);
    return {s.exposure, s.gain, s.sharpness, s.contrast, s.gamma, s.flipHorizontal, s.flipVertical, s.trigger,
            s.hdrEnable};
}

char *toString(const Values &v)
{
    return QTest::toString(QStringLiteral("exposure %1 gain %2 sharpness %3 contrast %4 gamma %5 hmirror %6 "
                                          "vmirror %7 trigger %8 hdr %9")
                               .arg(v.exposure).arg(v.gain).arg(v.sharpness).arg(v.contrast).arg(v.gamma)
                               .arg(v.hmirror).arg(v.vmirror).arg(v.trigger).arg(QString::fromStdString(v.hdr)));
}

// `base` with the field of the vocabulary entry `id` taken from `from`.
Values withField(Values base, const Values &from, const QString &id)
{
    if (id == "exposure")
        base.exposure = from.exposure;
    else if (id == "gain")
        base.gain = from.gain;
    else if (id == "sharpness")
        base.sharpness = from.sharpness;
    else if (id == "contrast")
        base.contrast = from.contrast;
    else if (id == "gamma")
        base.gamma = from.gamma;
    else if (id == "wdr")
        base.hdr = from.hdr;
    else if (id == "hmirror")
        base.hmirror = from.hmirror;
    else if (id == "vmirror")
        base.vmirror = from.vmirror;
    else if (id == "trigger")
        base.trigger = from.trigger;
    return base;
}

// A loss and a return, waited for through the events.
bool lossAndReturn(Heard &heard, const char *name, int returnsBefore)
{
    if (!camsim::disconnect(name) || !QTest::qWaitFor([&] { return heard.count(CameraSession::Event::Lost) > returnsBefore; }, 5000))
        return false;
    return camsim::reconnect(name, 300)
           && QTest::qWaitFor([&] { return heard.count(CameraSession::Event::Back) > returnsBefore; }, 15000);
}

} // namespace

Q_DECLARE_METATYPE(CameraSession::OnOpen)
Q_DECLARE_METATYPE(CameraSession::Failure)

class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Gain 1 to 16 and sharpness 0 to 100 (the simulator's defaults): host gain 64 is 16,
        // sharpness 80 is 80.
        fixture::scenario("{\"cameras\": [{\"name\": \"S\", \"width\": 32, \"height\": 16, \"fps\": 40},"
                          "{\"name\": \"T1\", \"width\": 24, \"height\": 8, \"fps\": 50, \"color\": false}]}");
    }

    // The settings file and the values set through the session reach the camera on open, and
    // again after every return from a loss: the camera comes back with its defaults.
    void settingsAndValuesHoldAcrossALoss_data()
    {
        QTest::addColumn<CameraSession::OnOpen>("onOpen");
        QTest::newRow("as it is") << CameraSession::OnOpen::AsItIs;
        QTest::newRow("known state") << CameraSession::OnOpen::KnownState;
    }
    void settingsAndValuesHoldAcrossALoss()
    {
        QFETCH(CameraSession::OnOpen, onOpen);
        Heard heard;
        CameraSession session(heard.listener());
        CameraSession::Options o = options(kName);
        o.onOpen = onOpen;
        o.hasSettings = true;
        o.settings = checked({{"gain", 64}, {"HMirror", true}});
        QString error;
        QVERIFY2(session.open(o, &error), qPrintable(error));
        session.set(CameraSession::Parameter::Sharpness, 80);
        session.set(CameraSession::Switch::MirrorVertically, true);
        session.settle();
        auto expectApplied = [] {
            const camsim::CameraState s = stateOf(kName);
            QCOMPARE(s.gain, 16.0f);
            QCOMPARE(s.sharpness, 80);
            QVERIFY(s.flipHorizontal);
            QVERIFY(s.flipVertical);
        };
        expectApplied();
        if (QTest::currentTestFailed())
            return;
        std::vector<unsigned char> image = buffer(session);
        QCOMPARE(next(session, image, 5000), CameraSession::Wait::Frame);

        QVERIFY(camsim::disconnect(kName));
        QTRY_COMPARE(heard.kinds(), QStringList{"lost"});
        QVERIFY(session.recovering());
        QVERIFY(!session.usable());
        QCOMPARE(next(session, image, 300), CameraSession::Wait::TimedOut);
        QVERIFY(camsim::reconnect(kName, 300));
        QCOMPARE(next(session, image, 10000), CameraSession::Wait::Frame);
        QCOMPARE(heard.kinds(), (QStringList{"lost", "back"}));
        QVERIFY(session.usable());
        QCOMPARE(session.counts().losses, 1);
        QCOMPARE(session.counts().reconnections, 1);
        expectApplied();
    }

    // After a loss and a return, and after a reset of the known state at the next return, every
    // value of the vocabulary is exactly what the user set (no read-back of a reset creeps in),
    // and a value the user did not set is the camera's default, gamma included.
    void everyValueComesBackExactly_data()
    {
        QTest::addColumn<CameraSession::OnOpen>("onOpen");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        for (const auto &[mode, onOpen] : {std::pair{"as it is", CameraSession::OnOpen::AsItIs},
                                           std::pair{"known state", CameraSession::OnOpen::KnownState}}) {
            for (const hostvocabulary::Entry &e : hostvocabulary::entries()) {
                if (!e.isParameter() && !e.isSwitch())
                    continue; // speed: the plug-in ignores it
                // An odd value, which a truncating read-back would not give back.
                const QJsonValue value = e.isParameter() ? QJsonValue(qMin(e.high, 37)) : QJsonValue(true);
                QTest::addRow("%s %s", mode, e.id) << onOpen << QString::fromLatin1(e.id) << value;
            }
            QTest::addRow("%s nothing set", mode) << onOpen << QString() << QJsonValue();
        }
    }
    void everyValueComesBackExactly()
    {
        QFETCH(CameraSession::OnOpen, onOpen);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // The camera's own values, as an open that applies nothing leaves them.
        Values expected;
        {
            CameraSession plain;
            QString error;
            QVERIFY2(plain.open(options(kName), &error), qPrintable(error));
            expected = valuesOf(kName);
        }
        Heard heard;
        CameraSession session(heard.listener());
        CameraSession::Options o = options(kName);
        o.onOpen = onOpen;
        QString error;
        QVERIFY2(session.open(o, &error), qPrintable(error));
        QCOMPARE(valuesOf(kName), expected); // a reset to the known state changes none of them
        if (!key.isEmpty()) {
            const hostvocabulary::Entry *e = hostvocabulary::entryNamed(key);
            QVERIFY(e);
            session.set(*e, e->isParameter() ? value.toInt() : int(value.toBool()));
            session.settle();
            QCOMPARE(session.requested().value(QLatin1String(e->initName)), value);
        }
        // What the user set changes its own value and no other.
        const Values set = valuesOf(kName);
        expected = withField(expected, set, key);
        QCOMPARE(set, expected);
        QVERIFY(lossAndReturn(heard, kName, 0));
        session.settle();
        QCOMPARE(valuesOf(kName), set);
        QVERIFY(lossAndReturn(heard, kName, 1));
        session.settle();
        QCOMPARE(valuesOf(kName), set);
        if (!key.isEmpty())
            QCOMPARE(session.requested().size(), 1); // nothing read back was taken for what the user set
        else
            QVERIFY(session.requested().isEmpty());
    }

    // With the known state every parameter's value is known after the open: the camera's
    // defaults, then the settings on top.
    void knownStateKnowsEveryValue()
    {
        CameraSession session;
        CameraSession::Options o = options(kName);
        o.color = false;
        o.onOpen = CameraSession::OnOpen::KnownState;
        o.hasSettings = true;
        o.settings = checked({{"contrast", 150}});
        QString error;
        QVERIFY2(session.open(o, &error), qPrintable(error));
        const QJsonObject values = session.knownValues();
        for (const char *key : {"exposetime", "gain", "sharp", "contrast", "gammma", "WDR", "HMirror", "VMirror", "sysUsage"})
            QVERIFY2(values.contains(key), key);
        QCOMPARE(values.value("contrast").toInt(), 150);
        QCOMPARE(values.value("HMirror").toBool(), false);
        QCOMPARE(stateOf(kName).contrast, 75); // 150 of 200 over 0 to 100
        QCOMPARE(session.requested(), QJsonObject({{"contrast", 150}}));
    }

    // A camera that comes back at another size: a host's wait says so, and the next image, into
    // memory of the new size, is whole; a sink is given images of the new size.
    void aReturnAtAnotherSize_data()
    {
        QTest::addColumn<bool>("sink");
        QTest::newRow("next frame") << false;
        QTest::newRow("frame sink") << true;
    }
    void aReturnAtAnotherSize()
    {
        QFETCH(bool, sink);
        Heard heard;
        CameraSession s(heard.listener());
        std::mutex lock;
        QSize sinkSize;
        int sunk = 0;
        if (sink)
            s.setFrameSink([&](const QImage &image) {
                std::lock_guard<std::mutex> locker(lock);
                sinkSize = image.size();
                ++sunk;
            });
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        QCOMPARE(s.size(), QSize(32, 16));
        std::vector<unsigned char> image = buffer(s);
        if (!sink)
            QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
        QVERIFY(camsim::returnAtResolution(kName, 48, 20));
        QVERIFY(camsim::disconnect(kName));
        QVERIFY(camsim::reconnect(kName, 300));
        if (sink) {
            QTRY_VERIFY_WITH_TIMEOUT(heard.count(CameraSession::Event::Back) == 1, 10000);
            const int before = [&] { std::lock_guard<std::mutex> locker(lock); return sunk; }();
            QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard<std::mutex> locker(lock); return sunk > before; }(), 5000);
            std::lock_guard<std::mutex> locker(lock);
            QCOMPARE(sinkSize, QSize(48, 20));
        } else {
            QCOMPARE(next(s, image, 10000), CameraSession::Wait::Resized);
            image = buffer(s);
            QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
            QCOMPARE(camsim::readStamp(image.data(), 48 * 20, 4, true), stampOf(image, 4)); // whole, not torn
        }
        QCOMPARE(s.size(), QSize(48, 20));
        QCOMPARE(s.imageBytes(), qint64(48 * 20 * 4));
        std::lock_guard<std::mutex> locker(heard.lock);
        QVERIFY(heard.events.back().resized);
        QCOMPARE(heard.events.back().size, QSize(48, 20));
    }

    // A sink is given every image the session takes, each newer than the one before.
    void aSinkIsGivenNewImages()
    {
        CameraSession s;
        std::mutex lock;
        std::vector<uint32_t> stamps;
        s.setFrameSink([&](const QImage &image) {
            std::lock_guard<std::mutex> locker(lock);
            stamps.push_back(camsim::readStamp(image.constBits(), image.width() * image.height(), 4, false));
        });
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard<std::mutex> locker(lock); return stamps.size() >= 4; }(), 10000);
        s.close();
        std::lock_guard<std::mutex> locker(lock);
        for (size_t i = 1; i < stamps.size(); ++i)
            QVERIFY(stamps[i] > stamps[i - 1]);
        QCOMPARE(s.counts().delivered, qint64(stamps.size()));
    }

    // Defaults that carry a smaller region: the session's image follows a reset to them, at the
    // open in the known state and at a reset asked for later, as after a return at another size.
    void aResetToDefaultsOfAnotherSizeMakesTheImageAnew_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<CameraSession::OnOpen>("onOpen");
        QTest::addColumn<QSize>("size");
        QTest::newRow("smaller, at a reset") << "smaller" << CameraSession::OnOpen::AsItIs << QSize(16, 8);
        QTest::newRow("smaller, at the open") << "smaller" << CameraSession::OnOpen::KnownState << QSize(16, 8);
    }
    void aResetToDefaultsOfAnotherSizeMakesTheImageAnew()
    {
        QFETCH(QString, region);
        QFETCH(CameraSession::OnOpen, onOpen);
        QFETCH(QSize, size);
        fixture::scenario(R"({"sdk": {"defaultRegion": ")" + region.toStdString() + R"("}, "cameras": [{"name": ")"
                          + std::string(kName) + R"(", "width": 32, "height": 16, "fps": 40}]})");
        CameraSession s;
        CameraSession::Options o = options(kName);
        o.onOpen = onOpen;
        QString error;
        QVERIFY2(s.open(o, &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        if (onOpen == CameraSession::OnOpen::AsItIs) {
            QCOMPARE(s.size(), QSize(32, 16));
            QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
            s.restoreDefaults(QJsonObject());
            // A host still holding a buffer of the old size is told so, never written past it.
            QCOMPARE(next(s, image, 5000), CameraSession::Wait::Resized);
            image = buffer(s);
        }
        QCOMPARE(s.size(), size);
        QCOMPARE(s.imageBytes(), qint64(size.width()) * size.height() * 4);
        QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
        const int64_t pixels = int64_t(size.width()) * size.height();
        const uint32_t stamp = camsim::readStamp(image.data(), pixels, 4, false);
        QVERIFY(stamp != 0);
        QCOMPARE(camsim::readStamp(image.data(), pixels, 4, true), stamp); // whole, not cut or skewed
    }

    // Defaults of a larger region: the plug-in closes the camera at the reset rather than start
    // it into the host's smaller buffer. A host waiting for a frame hears Closed, with the
    // plug-in's words, and its wait ends, rather than timing out for ever; an open in the known
    // state fails saying so.
    void aResetThatClosesTheCameraEndsTheWaits_data()
    {
        QTest::addColumn<CameraSession::OnOpen>("onOpen");
        QTest::newRow("at a reset asked for") << CameraSession::OnOpen::AsItIs;
        QTest::newRow("at the open") << CameraSession::OnOpen::KnownState;
    }
    void aResetThatClosesTheCameraEndsTheWaits()
    {
        QFETCH(CameraSession::OnOpen, onOpen);
        fixture::scenario(R"({"sdk": {"defaultRegion": "larger"}, "cameras": [{"name": ")" + std::string(kName)
                          + R"(", "width": 32, "height": 16, "fps": 40}]})");
        const QString line = QStringLiteral("restore default settings fail, image larger than the open's : 48 24");
        Heard heard;
        CameraSession s(heard.listener());
        CameraSession::Options o = options(kName);
        o.onOpen = onOpen;
        QString error;
        if (onOpen == CameraSession::OnOpen::KnownState) {
            QVERIFY(!s.open(o, &error));
            QVERIFY2(error.contains("closed by the plug-in at a reset to its defaults") && error.contains(line),
                     qPrintable(error));
            QVERIFY(!s.isOpen());
            QVERIFY(!stateOf(kName).open);
            return;
        }
        QVERIFY2(s.open(o, &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
        // A host that waits without a time-out, as a camera in trigger mode is waited for.
        auto waiting = std::async(std::launch::async, [&] {
            CameraSession::Wait w = CameraSession::Wait::Frame;
            while (w == CameraSession::Wait::Frame)
                w = next(s, image, 20000);
            return w;
        });
        QTest::qWait(200);
        QElapsedTimer sinceReset;
        sinceReset.start();
        QCOMPARE(s.restoreDefaults(QJsonObject()), QJsonObject());
        QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        QCOMPARE(waiting.get(), CameraSession::Wait::Ended);
        QVERIFY(sinceReset.elapsed() < 5000);
        QCOMPARE(heard.kinds(), QStringList{"closed"});
        {
            std::lock_guard<std::mutex> locker(heard.lock);
            QCOMPARE(heard.events.front().reason, line);
            QCOMPARE(heard.events.front().camera, QString::fromUtf8(kName));
        }
        QVERIFY(!s.isOpen());
        QVERIFY(s.lostForGood());
        QCOMPARE(next(s, image, 100), CameraSession::Wait::Ended);
        QVERIFY(!stateOf(kName).open); // given back, so that another host may open it
    }

    // Discovery on another thread (as the viewer runs it) and a recovery both walk the SDK's
    // camera list: the recovery waits until discovery is done, so that discovery's reads and
    // writes by index never straddle a refresh of the list.
    void discoveryAndRecoveryDoNotOverlap()
    {
        fixture::scenario(R"({"cameras": [{"name": "S", "width": 32, "height": 16, "fps": 40},
            {"name": "N1", "network": {"address": "10.1.0.5", "hostAddress": "10.250.0.1"}},
            {"name": "N2", "network": {"address": "10.1.0.6", "hostAddress": "10.250.0.1"}}]})");
        Heard heard;
        CameraSession session(heard.listener());
        QString error;
        QVERIFY2(session.open(options(kName), &error), qPrintable(error));
        camsim::Fault slow;
        slow.function = "dvpConfigEx";
        slow.delayMs = 300;
        camsim::injectFault(slow);
        camsim::clearJournal();
        std::thread discovery([] { fixture::plugin().findCameras(); });
        struct Joined {
            std::thread &t;
            ~Joined() { t.join(); }
        } joined{discovery};
        QVERIFY(camsim::disconnect(kName));
        QVERIFY(camsim::reconnect(kName, 50));
        QTRY_COMPARE_WITH_TIMEOUT(heard.count(CameraSession::Event::Back), 1, 10000);
        QTRY_VERIFY(camsim::journalTexts("dvpEnum").size() >= 4); // discovery's own enumeration
        QStringList order;
        for (const camsim::Call &call : camsim::journal())
            if (call.function != "dvpGetFrame")
                order << QString::fromStdString(call.function);
        const int first = order.indexOf("dvpConfigEx"), last = order.lastIndexOf("dvpConfigEx");
        QVERIFY(first >= 0 && last > first);
        const QStringList during = order.mid(first, last - first + 1);
        QVERIFY2(!during.contains("dvpOpenByName") && !during.contains("dvpRefresh"), qPrintable(order.join(' ')));
        QVERIFY(order.indexOf("dvpOpenByName") > last);
    }

    void framesWaitedForFromTwoThreads()
    {
        CameraSession colour, mono;
        QString error;
        QVERIFY2(colour.open(options(kName), &error), qPrintable(error));
        CameraSession::Options o = options("T1");
        o.color = false;
        QVERIFY2(mono.open(o, &error), qPrintable(error));
        QCOMPARE(colour.size(), QSize(32, 16));
        QCOMPARE(colour.imageBytes(), 32 * 16 * 4);
        QCOMPARE(mono.imageBytes(), 24 * 8);
        const auto grab = [](CameraSession *s, int bpp) {
            std::vector<unsigned char> image = buffer(*s);
            uint32_t last = 0;
            for (int i = 0; i < 5; ++i) {
                if (next(*s, image, 5000) != CameraSession::Wait::Frame)
                    return false;
                const uint32_t stamp = stampOf(image, bpp);
                if (i > 0 && stamp <= last) // each wait gives a newer image
                    return false;
                last = stamp;
            }
            return true;
        };
        auto a = std::async(std::launch::async, grab, &colour, 4);
        auto b = std::async(std::launch::async, grab, &mono, 1);
        QVERIFY(a.get());
        QVERIFY(b.get());
        QCOMPARE(colour.counts().delivered, 5);
        QVERIFY(colour.counts().published >= 5);
    }

    // Many hosts wait on one camera, more than it has images a second: each image goes to the
    // host that has waited longest, so no wait runs out while images keep coming, and every host
    // gets its share. 20 hosts share at most 20 images a second, so a host's turn comes about
    // once a second; a wait of 5 s is far beyond it.
    void manyWaitersNoneStarves()
    {
        using Clock = std::chrono::steady_clock;
        CameraSession s;
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        constexpr int kHosts = 20;
        const auto until = Clock::now() + std::chrono::seconds(8);
        struct Share {
            int frames = 0, timedOut = 0;
            qint64 longestMs = 0;
        };
        std::vector<Share> shares(kHosts);
        std::vector<std::thread> hosts;
        for (int h = 0; h < kHosts; ++h)
            hosts.emplace_back([&, h] {
                std::vector<unsigned char> image = buffer(s);
                while (Clock::now() < until) {
                    const auto since = Clock::now();
                    const CameraSession::Wait w = next(s, image, 5000);
                    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
                    shares[size_t(h)].longestMs = std::max(shares[size_t(h)].longestMs, ms);
                    if (w == CameraSession::Wait::Frame)
                        ++shares[size_t(h)].frames;
                    else if (w == CameraSession::Wait::TimedOut)
                        ++shares[size_t(h)].timedOut;
                    else
                        return;
                }
            });
        for (std::thread &t : hosts)
            t.join();
        int frames = 0;
        for (int h = 0; h < kHosts; ++h) {
            const Share &share = shares[size_t(h)];
            frames += share.frames;
            QVERIFY2(share.timedOut == 0 && share.frames >= 2,
                     qPrintable(QStringLiteral("host %1: %2 images, %3 waits ran out, the longest %4 ms")
                                    .arg(h).arg(share.frames).arg(share.timedOut).arg(share.longestMs)));
        }
        QCOMPARE(s.counts().delivered, qint64(frames));
        QVERIFY(frames >= 40); // the camera kept delivering meanwhile
    }

    // Two hosts wait on one session, whose thread meanwhile sets values and stops and starts the
    // stream: the hosts' polls and the session's calls take the camera in turn, every value
    // reaches it, and both hosts have frames again soon after the restart (not only once their
    // waits run out), each newer than the last.
    void hostsWaitWhileTheSessionCallsThePlugin()
    {
        using Clock = std::chrono::steady_clock;
        CameraSession s;
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        std::atomic<bool> stopping{false};
        // The times of a host's frames, or nothing when a wait failed or an image was not newer.
        const auto host = [&] {
            std::vector<unsigned char> image = buffer(s);
            std::vector<Clock::time_point> frames;
            uint32_t last = 0;
            while (!stopping) {
                const CameraSession::Wait w = next(s, image, 5000);
                if (w == CameraSession::Wait::TimedOut)
                    continue;
                const uint32_t stamp = stampOf(image, 4);
                if (w != CameraSession::Wait::Frame || stamp <= last)
                    return std::vector<Clock::time_point>();
                last = stamp;
                frames.push_back(Clock::now());
            }
            return frames;
        };
        auto a = std::async(std::launch::async, host);
        auto b = std::async(std::launch::async, host);
        Clock::time_point restartedAt;
        for (int sharpness = 1; sharpness <= 40; ++sharpness) {
            s.set(CameraSession::Parameter::Sharpness, sharpness);
            if (sharpness == 20) {
                s.stop();
                QTest::qSleep(200); // both hosts wait on the stopped stream
                QVERIFY(s.start());
                restartedAt = Clock::now();
            }
            QTest::qSleep(10);
        }
        s.settle();
        QTest::qSleep(500);
        stopping = true;
        for (auto *f : {&a, &b}) {
            const std::vector<Clock::time_point> frames = f->get();
            const auto after = std::find_if(frames.begin(), frames.end(), [&](auto t) { return t > restartedAt; });
            QVERIFY(after != frames.end());
            QVERIFY(*after - restartedAt < std::chrono::seconds(2)); // a frame every 25 ms
        }
        QCOMPARE(stateOf(kName).sharpness, 40);
    }

    void aWaitEndsWhenInterrupted()
    {
        CameraSession s;
        s.set(CameraSession::Switch::TriggerMode, true); // no frames until a trigger
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        while (next(s, image, 300) == CameraSession::Wait::Frame) {
        }
        auto waiting = std::async(std::launch::async, [&] { return s.nextFrame(image.data(), qint64(image.size())); });
        QCOMPARE(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        QElapsedTimer clock;
        clock.start();
        s.interrupt();
        QCOMPARE(waiting.get(), CameraSession::Wait::Interrupted);
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(s.nextFrame(image.data(), qint64(image.size())), CameraSession::Wait::Interrupted);
        s.resume();
        QVERIFY(camsim::trigger(kName));
        QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
    }

    // A camera in trigger mode gives a frame whenever it is triggered: the slow pace the poll
    // learns from such frames does not hold the next one back until a poll aimed a pace later.
    void aTriggeredFrameIsNotHeldBack()
    {
        CameraSession s;
        s.set(CameraSession::Switch::TriggerMode, true);
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        while (next(s, image, 300) == CameraSession::Wait::Frame) {
        }
        for (int i = 0; i < 4; ++i) {
            QTest::qSleep(i < 3 ? 1200 : 300);
            QVERIFY(camsim::trigger(kName));
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
            if (i == 3)
                QVERIFY2(clock.elapsed() < 600, qPrintable(QString::number(clock.elapsed())));
        }
    }

    void aLossAndAReturnAreTold()
    {
        Heard heard;
        CameraSession s(heard.listener());
        s.set(CameraSession::Switch::MirrorHorizontally, true);
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
        QVERIFY(camsim::disconnect(kName));
        QTRY_COMPARE(heard.kinds(), QStringList{"lost"});
        QCOMPARE(next(s, image, 300), CameraSession::Wait::TimedOut);
        QVERIFY(camsim::reconnect(kName));
        QCOMPARE(next(s, image, 10000), CameraSession::Wait::Frame);
        QCOMPARE(heard.kinds(), (QStringList{"lost", "back"}));
        QVERIFY(heard.count(CameraSession::Event::Attempt) >= 1);
        {
            std::lock_guard<std::mutex> locker(heard.lock);
            QCOMPARE(heard.events.back().camera, QStringLiteral("S"));
            QCOMPARE(heard.events.back().size, QSize(32, 16));
            QVERIFY(!heard.events.back().resized);
        }
        QCOMPARE(s.counts().reconnections, 1);
        QVERIFY(stateOf(kName).flipHorizontal); // set before the open, and again after the return
    }

    // Without reconnecting a loss ends the recovery at once: gone, and no restart; with a time,
    // it ends when the time runs out.
    void theEndOfARecovery_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<int>("recoveryMs");
        QTest::newRow("reconnect off") << false << 0;
        QTest::newRow("time runs out") << true << 700;
    }
    void theEndOfARecovery()
    {
        QFETCH(bool, reconnect);
        QFETCH(int, recoveryMs);
        Heard heard;
        CameraSession s(heard.listener());
        CameraSession::Options o = options(kName);
        o.reconnect = reconnect;
        o.recoveryMs = recoveryMs;
        QString error;
        QVERIFY2(s.open(o, &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        QCOMPARE(next(s, image, 5000), CameraSession::Wait::Frame);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(camsim::disconnect(kName));
        QCOMPARE(next(s, image, 20000), CameraSession::Wait::Ended);
        QVERIFY(clock.elapsed() >= recoveryMs);
        QVERIFY(s.lostForGood());
        QCOMPARE(heard.kinds(), (QStringList{"lost", "gone"}));
        if (!reconnect) {
            camsim::reconnect(kName);
            QTest::qWait(600);
            QCOMPARE(heard.count(CameraSession::Event::Attempt), 0);
            QVERIFY(!s.usable());
            QVERIFY(!stateOf(kName).open);
        }
    }

    void closeWhileAHostWaits()
    {
        CameraSession s;
        s.set(CameraSession::Switch::TriggerMode, true);
        QString error;
        QVERIFY2(s.open(options(kName), &error), qPrintable(error));
        std::vector<unsigned char> image = buffer(s);
        auto waiting = std::async(std::launch::async, [&] {
            CameraSession::Wait w;
            while ((w = s.nextFrame(image.data(), qint64(image.size()))) == CameraSession::Wait::Frame) {
            }
            return w;
        });
        QTest::qSleep(200);
        s.close();
        QCOMPARE(waiting.get(), CameraSession::Wait::Ended);
        QVERIFY(!stateOf(kName).open);
        s.set(CameraSession::Parameter::Gain, 3); // after close: nothing to reach, nothing breaks
        QCOMPARE(next(s, image, 100), CameraSession::Wait::Ended);
    }

    // Cameras opened by name in one process share one discovery (each discovery moves every
    // network camera seen before to a new address, a probe each); a camera the last discovery
    // did not list is looked for in a new one.
    void camerasOfOneProcessShareADiscovery()
    {
        const auto discoveries = [] {
            int n = 0;
            for (const std::string &call : camsim::journalTexts("dvpConfigEx"))
                n += call.find(", 4352,") != std::string::npos;
            return n / 4; // each discovery reads the four cameras' network records
        };
        fixture::scenario("{\"cameras\": [{\"name\": \"C0\"}, {\"name\": \"C1\"}, {\"name\": \"C2\"}, {\"name\": \"C3\"}]}");
        camsim::clearJournal();
        QString error;
        std::vector<std::unique_ptr<CameraSession>> open;
        std::vector<std::thread> openers;
        std::atomic<int> opened{0};
        for (const char *name : {"C0", "C1", "C2", "C3"}) {
            open.push_back(std::make_unique<CameraSession>());
            CameraSession *s = open.back().get();
            openers.emplace_back([s, name, &opened] {
                QString why;
                opened += s->open(options(name), &why);
            });
        }
        for (auto &t : openers)
            t.join();
        QCOMPARE(opened.load(), 4);
        QVERIFY2(discoveries() <= 1, qPrintable(QString::number(discoveries())));
        open.clear();
        fixture::scenario("{\"cameras\": [{\"name\": \"C0\"}, {\"name\": \"T2\", \"width\": 24, \"height\": 8}]}");
        CameraSession late;
        QVERIFY2(late.open(options("T2"), &error), qPrintable(error));
        QCOMPARE(late.size(), QSize(24, 8));
    }

    void openFails_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("sdk");
        QTest::addColumn<QString>("says");
        QTest::addColumn<CameraSession::Failure>("failure");
        QTest::newRow("no such camera") << "NOPE" << DO3THINK_PLUGIN_PATH << ""
                                        << "no camera NOPE; known cameras: S (0), T1 (1)"
                                        << CameraSession::Failure::NoSuchCamera;
        QTest::newRow("no plug-in") << "S" << "/nonexistent/libdo3think.so" << ""
                                    << "cannot load the plug-in /nonexistent/libdo3think.so: no such file"
                                    << CameraSession::Failure::Load;
        QTest::newRow("no SDK file") << "S" << DO3THINK_PLUGIN_PATH << "/nonexistent/libdvp.so"
                                     << "cannot load the SDK /nonexistent/libdvp.so: no such file"
                                     << CameraSession::Failure::Load;
        QTest::newRow("another SDK than the one in use") << "S" << DO3THINK_PLUGIN_PATH << DO3THINK_PLUGIN_PATH
                                                         << "every camera in one process uses the same libdvp.so"
                                                         << CameraSession::Failure::Load;
    }
    void openFails()
    {
        QFETCH(QString, camera);
        QFETCH(QString, plugin);
        QFETCH(QString, sdk);
        QFETCH(QString, says);
        QFETCH(CameraSession::Failure, failure);
        CameraSession s;
        CameraSession::Options o = options(camera.toUtf8().constData());
        o.plugin.pluginPath = plugin;
        o.plugin.sdkPath = sdk;
        QString error;
        CameraSession::Failure why = CameraSession::Failure::None;
        QVERIFY(!s.open(o, &error, &why));
        QVERIFY2(error.contains(says), qPrintable(error));
        QCOMPARE(why, failure);
        std::vector<unsigned char> image(16);
        QCOMPARE(s.nextFrame(image.data(), 16, 100), CameraSession::Wait::Ended);
        // Nothing stays behind: the next open, with the plug-in and the libdvp.so in use named
        // as a file, works.
        CameraSession after;
        o = options(kName);
        o.plugin.sdkPath = pluginloader::sdkInUse();
        QVERIFY(!o.plugin.sdkPath.isEmpty());
        QVERIFY2(after.open(o, &error), qPrintable(error));
    }

    // A camera already open is in use: said as such, and as this process's own when one of its
    // sessions holds it; once that one is closed, the camera opens.
    void aCameraInUse()
    {
        CameraSession first;
        QString error;
        QVERIFY2(first.open(options(kName), &error), qPrintable(error));
        CameraSession second;
        QVERIFY(!second.open(options(kName), &error));
        QVERIFY2(error.startsWith("camera S: open failed: the camera is already in use by this process (close it "
                                  "there first); the plug-in says: open Do3think fail, error is : -7"),
                 qPrintable(error));
        first.close();
        CameraSession third;
        QVERIFY2(third.open(options(kName), &error), qPrintable(error));
        // Busy while no session of this process holds it: in use, by someone not named.
        camsim::Fault busy;
        busy.function = "dvpOpenByName";
        busy.status = DVP_STATUS_BUSY;
        third.close();
        camsim::injectFault(busy);
        CameraSession fourth;
        const bool opened = fourth.open(options(kName), &error);
        camsim::clearFaults();
        QVERIFY(!opened);
        QVERIFY2(error.startsWith("camera S: open failed: the camera is already in use; the plug-in says:"),
                 qPrintable(error));
    }

    // An open that the plug-in refuses says why in the plug-in's own words.
    void anOpenFailureCarriesThePluginsReason()
    {
        camsim::Fault refused;
        refused.function = "dvpOpenByName";
        camsim::injectFault(refused);
        CameraSession s;
        QString error;
        CameraSession::Failure why = CameraSession::Failure::None;
        QVERIFY(!s.open(options(kName), &error, &why));
        camsim::clearFaults();
        QCOMPARE(why, CameraSession::Failure::Open);
        QVERIFY2(error.startsWith("camera S: open failed; the plug-in says: open Do3think fail, error is :"),
                 qPrintable(error));
    }
};

#ifdef DO3THINK_WITH_QT_APPLICATION
QTEST_GUILESS_MAIN(SessionTest)
#else
QTEST_APPLESS_MAIN(SessionTest)
#endif
#include "tst_session.moc"
