// The camera session that every host tool drives a camera through: opening with settings, the
// known state, a loss and a return with the settings and values applied again (the simulated
// camera comes back with its power-on defaults, as a real one does), a return at another size,
// and the end of recovery.
#include "camerasession.h"
#include "fixture.h"

#include <QSignalSpy>
#include <QtTest>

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

} // namespace

Q_DECLARE_METATYPE(CameraSession::OnOpen)

class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Gain 1 to 16 and sharpness 0 to 100 (the simulator's defaults): host gain 64 is 16,
        // sharpness 80 is 80.
        fixture::scenario(fixture::oneCamera(kName, R"("width": 32, "height": 16, "fps": 40)"));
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
        CameraSession session(fixture::plugin(), fixture::record(kName), true, true, onOpen);
        session.setSettings(checked({{"gain", 64}, {"HMirror", true}}));
        QString error;
        QVERIFY2(session.open(&error), qPrintable(error));
        session.set(CameraSession::Parameter::Sharpness, 80);
        session.set(CameraSession::Switch::MirrorVertically, true);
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
        QVERIFY(session.poll() || QTest::qWaitFor([&] { return session.poll(); }, 5000));

        QSignalSpy lost(&session, &CameraSession::lost);
        QSignalSpy recovered(&session, &CameraSession::recovered);
        QVERIFY(camsim::disconnect(kName));
        QTRY_COMPARE(lost.count(), 1);
        QVERIFY(session.recovering());
        QVERIFY(!session.poll());
        QVERIFY(camsim::reconnect(kName, 300));
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, 10000);
        QVERIFY(session.usable());
        QCOMPARE(session.losses(), 1);
        expectApplied();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QTest::qWaitFor([&] { return session.poll(); }, 5000));
    }

    // With the known state every parameter's value is known after the open: the camera's
    // defaults, then the settings on top.
    void knownStateKnowsEveryValue()
    {
        CameraSession session(fixture::plugin(), fixture::record(kName), false, true,
                              CameraSession::OnOpen::KnownState);
        session.setSettings(checked({{"contrast", 150}}));
        QString error;
        QVERIFY2(session.open(&error), qPrintable(error));
        const QJsonObject values = session.values();
        for (const char *key : {"exposetime", "gain", "sharp", "contrast", "gammma", "WDR", "HMirror", "VMirror", "sysUsage"})
            QVERIFY2(values.contains(key), key);
        QCOMPARE(values.value("contrast").toInt(), 150);
        QCOMPARE(values.value("HMirror").toBool(), false);
        QCOMPARE(stateOf(kName).contrast, 75); // 150 of 200 over 0 to 100
    }

    // A camera that comes back at another size gets an image of that size.
    void aReturnAtAnotherSizeMakesTheImageAnew()
    {
        CameraSession session(fixture::plugin(), fixture::record(kName), true, true);
        QString error;
        QVERIFY2(session.open(&error), qPrintable(error));
        QCOMPARE(session.image().size(), QSize(32, 16));
        QSignalSpy resized(&session, &CameraSession::imageSizeChanged);
        QVERIFY(camsim::returnAtResolution(kName, 48, 20));
        QVERIFY(camsim::disconnect(kName));
        QVERIFY(camsim::reconnect(kName, 300));
        QTRY_COMPARE_WITH_TIMEOUT(resized.count(), 1, 10000);
        QCOMPARE(resized.first().first().toSize(), QSize(48, 20));
        QCOMPARE(session.image().size(), QSize(48, 20));
        QCOMPARE(session.imageBytes(), qint64(48 * 20 * 4));
        QVERIFY(QTest::qWaitFor([&] { return session.poll(); }, 5000));
    }

    // Defaults that carry another region: the session's image follows a reset to them, at the
    // open in the known state and at a reset asked for later, as after a return at another size.
    void aResetToDefaultsOfAnotherSizeMakesTheImageAnew_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<CameraSession::OnOpen>("onOpen");
        QTest::addColumn<QSize>("size");
        QTest::newRow("smaller, at a reset") << "smaller" << CameraSession::OnOpen::AsItIs << QSize(16, 8);
        QTest::newRow("larger, at a reset") << "larger" << CameraSession::OnOpen::AsItIs << QSize(48, 24);
        QTest::newRow("larger, at the open") << "larger" << CameraSession::OnOpen::KnownState << QSize(48, 24);
    }
    void aResetToDefaultsOfAnotherSizeMakesTheImageAnew()
    {
        QFETCH(QString, region);
        QFETCH(CameraSession::OnOpen, onOpen);
        QFETCH(QSize, size);
        fixture::scenario(R"({"sdk": {"defaultRegion": ")" + region.toStdString() + R"("}, "cameras": [{"name": ")"
                          + std::string(kName) + R"(", "width": 32, "height": 16, "fps": 40}]})");
        CameraSession session(fixture::plugin(), fixture::record(kName), true, true, onOpen);
        QSignalSpy resized(&session, &CameraSession::imageSizeChanged);
        QString error;
        QVERIFY2(session.open(&error), qPrintable(error));
        if (onOpen == CameraSession::OnOpen::AsItIs) {
            QCOMPARE(session.image().size(), QSize(32, 16));
            QJsonObject values;
            session.restoreDefaults(values);
        }
        QCOMPARE(resized.count(), 1);
        QCOMPARE(resized.first().first().toSize(), size);
        QCOMPARE(session.image().size(), size);
        QCOMPARE(session.imageBytes(), qint64(size.width()) * size.height() * 4);
        QVERIFY(QTest::qWaitFor([&] { return session.poll(); }, 5000));
        const QImage image = session.image();
        const int64_t pixels = int64_t(size.width()) * size.height();
        const uint32_t stamp = camsim::readStamp(image.constBits(), pixels, 4, false);
        QVERIFY(stamp != 0);
        QCOMPARE(camsim::readStamp(image.constBits(), pixels, 4, true), stamp);
    }

    // Discovery on another thread (as the viewer runs it) and a recovery both walk the SDK's
    // camera list: the recovery waits until discovery is done, so that discovery's reads and
    // writes by index never straddle a refresh of the list.
    void discoveryAndRecoveryDoNotOverlap()
    {
        fixture::scenario(R"({"cameras": [{"name": "S", "width": 32, "height": 16, "fps": 40},
            {"name": "N1", "network": {"address": "10.1.0.5", "hostAddress": "10.250.0.1"}},
            {"name": "N2", "network": {"address": "10.1.0.6", "hostAddress": "10.250.0.1"}}]})");
        CameraSession session(fixture::plugin(), fixture::record(kName), true, true);
        QString error;
        QVERIFY2(session.open(&error), qPrintable(error));
        QSignalSpy recovered(&session, &CameraSession::recovered);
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
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, 10000);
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

    // Without reconnecting, a loss ends the session's recovery at once: gone, and no restart.
    void recoveryEndsWithoutReconnecting()
    {
        CameraSession session(fixture::plugin(), fixture::record(kName), true, false);
        QString error;
        QVERIFY2(session.open(&error), qPrintable(error));
        QSignalSpy gone(&session, &CameraSession::gone);
        QSignalSpy attempts(&session, &CameraSession::reconnectAttempt);
        QVERIFY(camsim::disconnect(kName));
        QTRY_COMPARE(gone.count(), 1);
        camsim::reconnect(kName);
        QTest::qWait(600);
        QCOMPARE(attempts.count(), 0);
        QVERIFY(!session.usable());
        QVERIFY(!stateOf(kName).open);
    }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
