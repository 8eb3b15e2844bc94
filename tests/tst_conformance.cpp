// The conformance run (camhost check) against the simulator: every case passes, the loss case
// driven through the simulator's control API; and each injected fault makes its own case fail.
#include "conformance.h"
#include "fixture.h"

#include <QtTest>

#include <functional>

namespace {

const char kName[] = "CHECK-CAM";

conformance::Result find(const QList<conformance::Result> &results, const QString &prefix)
{
    for (const conformance::Result &r : results)
        if (r.name.startsWith(prefix))
            return r;
    return {prefix, conformance::Status::Skip, "case not run"};
}

QString table(const QList<conformance::Result> &results)
{
    QStringList lines;
    for (const conformance::Result &r : results)
        lines << conformance::statusText(r.status) + " " + r.name + ": " + r.reason;
    return lines.join('\n');
}

conformance::Options lossDrivenBySimulator()
{
    conformance::Options o;
    o.camera = kName;
    o.seconds = 2;
    o.lossWaitMs = 5000;
    o.imageWaitMs = 1500;
    o.prompt = [](const QString &text) {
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
    std::function<void(conformance::Options &)> arrange;
    bool withoutPlugin = false;
};
Q_DECLARE_METATYPE(Fault)

class ConformanceTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fixture::scenario(fixture::oneCamera(kName, R"("width": 160, "height": 120, "fps": 30)"));
    }

    void everyCasePassesOnTheSimulator()
    {
        CameraPlugin plugin(QStringLiteral(DO3THINK_PLUGIN_PATH));
        const QList<conformance::Result> results = conformance::run(plugin, lossDrivenBySimulator());
        QCOMPARE(results.size(), 9);
        for (const conformance::Result &r : results)
            QVERIFY2(r.status == conformance::Status::Pass, qPrintable(table(results)));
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
        if (fault.arrange)
            fault.arrange(o);
        CameraPlugin plugin(fault.withoutPlugin ? QStringLiteral("/nonexistent/libnothing.so")
                                                : QStringLiteral(DO3THINK_PLUGIN_PATH));
        const QList<conformance::Result> results = conformance::run(plugin, o);
        camsim::clearFaults();
        camsim::stallFrames(kName, false);
        for (const QString &failing : failingCases)
            QVERIFY2(find(results, failing).status == conformance::Status::Fail, qPrintable(table(results)));
    }
};

QTEST_GUILESS_MAIN(ConformanceTest)
#include "tst_conformance.moc"
