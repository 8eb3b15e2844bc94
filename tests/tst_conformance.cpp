// The conformance run (camhost check) against the simulator: every case passes, the loss case
// driven through the simulator's control API; and each injected fault makes its own case fail.
#include "conformance.h"
#include "fixture.h"

#include <QElapsedTimer>
#include <QtTest>

#include <functional>

namespace {

// The scenario, the run's options and the simulator's control calls all address the camera by this
// one string, so they must keep sharing it.
const char kName[] = "CHECK-CAM";

// Returns the first result whose name begins with the prefix. A case that is missing from the list
// comes back as a Skip with the reason "case not run"; it therefore never counts as a failure that
// was wanted, and the stop test compares against exactly that text.
conformance::Result find(const QList<conformance::Result> &results, const QString &prefix)
{
    for (const conformance::Result &r : results)
        if (r.name.startsWith(prefix))
            return r;
    return {prefix, conformance::Status::Skip, "case not run"};
}

// Joins all results, one per line, into the message of a failed check, so that the log shows the
// whole run and not just the case that tripped.
QString table(const QList<conformance::Result> &results)
{
    QStringList lines;
    for (const conformance::Result &r : results)
        lines << conformance::statusText(r.status) + " " + r.name + ": " + r.reason;
    return lines.join('\n');
}

// Options for a run that needs no person at the bench: the prompt callback does to the simulator
// what the text asks of the user.
conformance::Options lossDrivenBySimulator()
{
    conformance::Options o;
    o.camera = kName;
    o.seconds = 2;
    o.lossWaitMs = 5000;
    o.imageWaitMs = 1500;
    o.prompt = [](const QString &text) {
        // Only the beginning of the text decides: a prompt starting with "Unplug" disconnects the
        // camera and every other prompt reconnects it. Rewording the prompts in the run can break
        // this.
        if (text.startsWith("Unplug"))
            camsim::disconnect(kName);
        else
            camsim::reconnect(kName);
        return true;
    };
    return o;
}

} // namespace

// A fault for the run: what it does to the simulator or the options, or no plug-in at all.
struct Fault {
    // May be empty, as in the row without a plug-in. Calling an empty std::function throws, so it
    // is tested before use.
    std::function<void(conformance::Options &)> arrange;
    bool withoutPlugin = false;
};
// QFETCH carries the struct through QVariant, which needs this declaration. It has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Fault)

class ConformanceTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls this before each test function and each data row, so every run starts from
        // a fresh scenario with one camera.
        fixture::scenario(fixture::oneCamera(kName, R"("width": 160, "height": 120, "fps": 30)"));
    }

    void everyCasePassesOnTheSimulator()
    {
        CameraPlugin plugin(QStringLiteral(DO3THINK_PLUGIN_PATH));
        const QList<conformance::Result> results = conformance::run(plugin, lossDrivenBySimulator());
        // The count comes first because the loop below would also pass on a short or empty list. A
        // case added to the run needs this number raised.
        QCOMPARE(results.size(), 9);
        for (const conformance::Result &r : results)
            QVERIFY2(r.status == conformance::Status::Pass, qPrintable(table(results)));
        // The mirror case says what it compared, in what.
        QVERIFY2(find(results, "settings applied").reason.contains(
                     QRegularExpression("sums of grey levels down each column, over the middle 60 rows, differ from "
                                        "the earlier image's by [0-9.]+ on average with that one mirrored, and by [0-9.]+ without")),
                 qPrintable(table(results)));
    }

    // A run asked to stop ends within moments, also in the middle of a timed case and of the
    // loss case's wait for the user, which counts down the seconds it still waits.
    void aStopEndsTheCaseAtHand_data()
    {
        QTest::addColumn<QString>("after"); // the stop comes half a second after this row, or the prompt
        QTest::addColumn<QString>("cutShort");
        QTest::newRow("the rate case") << "colour gives" << "CheckFPS agrees";
        // No prompt is set for this row, so the loss case reports without waiting for anyone; its
        // result starts the clock and the stop lands in the case after it.
        QTest::newRow("the settled stream") << "a lost camera" << "a settled stream";
        QTest::newRow("the wait for the loss") << "prompt" << "a lost camera";
    }
    void aStopEndsTheCaseAtHand()
    {
        QFETCH(QString, after);
        QFETCH(QString, cutShort);
        CameraPlugin plugin(QStringLiteral(DO3THINK_PLUGIN_PATH));
        conformance::Options o;
        o.camera = kName;
        // Both limits are a minute long, so a run that ignored the stop would far overshoot the
        // 2.5 seconds allowed below.
        o.seconds = 60;
        o.lossWaitMs = 60000;
        // Invalid until started, which is how the stop callback knows that the awaited moment has
        // not come yet. The callbacks hold it by reference, so it must outlive the run.
        QElapsedTimer since;
        if (after == "prompt")
            o.prompt = [&](const QString &) {
                since.start();
                return true; // and nobody unplugs the camera
            };
        QStringList told;
        o.countdown = [&](const QString &text) { told << text; };
        o.onResult = [&](const conformance::Result &r) {
            if (r.name.startsWith(after))
                since.start();
        };
        o.stop = [&] { return since.isValid() && since.elapsed() > 500; };
        const QList<conformance::Result> results = conformance::run(plugin, o);
        // Checked before the elapsed time, since a timer that never started has no meaningful
        // reading. It also shows that the awaited row or prompt really occurred.
        QVERIFY(since.isValid());
        // The stop becomes true after 500 ms, which leaves the case about two seconds to notice it
        // and the run to return.
        QVERIFY2(since.elapsed() < 2500, qPrintable(QString::number(since.elapsed())));
        // The interrupted case must leave no row of its own, neither pass nor fail; find then
        // supplies this reason.
        QCOMPARE(find(results, cutShort).reason, QStringLiteral("case not run"));
        // The first countdown text shows the full wait, 60000 ms as 60 s. Using value(0) gives an
        // empty string if nothing was told, where indexing would assert.
        if (after == "prompt")
            QVERIFY2(told.value(0) == "waiting for the loss: 60 s left", qPrintable(told.join('\n')));
    }

    void withoutSomeoneToUnplugTheLossCaseIsSkipped()
    {
        CameraPlugin plugin(QStringLiteral(DO3THINK_PLUGIN_PATH));
        conformance::Options o;
        o.seconds = 1;
        const conformance::Result loss = find(conformance::run(plugin, o), "a lost camera");
        QCOMPARE(loss.status, conformance::Status::Skip);
        QVERIFY(loss.reason.contains("--interactive"));
    }

    void eachFaultFailsItsCase_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("failingCases");
        // Builds a fault that makes one SDK function fail. The injection sits inside the lambda,
        // so it happens when the row runs and not while the table is filled.
        auto failing = [](const char *function) {
            return Fault{[function](conformance::Options &) {
                camsim::Fault f;
                f.function = function;
                camsim::injectFault(f);
            }};
        };
        QTest::newRow("no records") << failing("dvpEnum") << QStringList{"discovery finds"};
        QTest::newRow("frames stall") << Fault{[](conformance::Options &) { camsim::stallFrames(kName, true); }}
                                      << QStringList{"open, start, stop", "a settled stream"};
        QTest::newRow("mirroring ignored") << failing("dvpSetFlipHorizontalState") << QStringList{"settings applied"};
        QTest::newRow("camera never comes back") << Fault{[](conformance::Options &o) {
            o.prompt = [](const QString &text) {
                // Only the unplug prompt acts. The later prompt is answered without a reconnect,
                // and dvpRefresh is made to fail before the camera goes, so the fault is already
                // in place when the loss begins.
                if (!text.startsWith("Unplug"))
                    return true;
                camsim::Fault f;
                f.function = "dvpRefresh";
                camsim::injectFault(f);
                camsim::disconnect(kName);
                return true;
            };
            o.lossWaitMs = 2000;
        }} << QStringList{"a lost camera"};
        QTest::newRow("no plug-in") << Fault{nullptr, true} << QStringList{"plug-in loads"};
    }
    void eachFaultFailsItsCase()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, failingCases);
        conformance::Options o = lossDrivenBySimulator();
        // Has to precede the run, because a fault may replace the prompt or shorten the waits in
        // the options.
        if (fault.arrange)
            fault.arrange(o);
        CameraPlugin plugin(fault.withoutPlugin ? QStringLiteral("/nonexistent/libnothing.so")
                                                : QStringLiteral(DO3THINK_PLUGIN_PATH));
        const QList<conformance::Result> results = conformance::run(plugin, o);
        // Faults and the stall are undone before the checks: a failing QVERIFY2 returns at once
        // and would otherwise leave them active for the next row.
        camsim::clearFaults();
        camsim::stallFrames(kName, false);
        // Only the listed cases are held to Fail. Others may fail as well without upsetting the
        // row.
        for (const QString &failing : failingCases)
            QVERIFY2(find(results, failing).status == conformance::Status::Fail, qPrintable(table(results)));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ConformanceTest)
#include "tst_conformance.moc"
