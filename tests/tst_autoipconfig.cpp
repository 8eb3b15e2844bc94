// Automatic IP configuration through discovery, inside a network namespace whose host interfaces
// are known (run-in-netns.sh). Each case runs in a process of its own, with a stub arping first
// on PATH that answers from the case's list of free addresses and records what it was asked.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

// One simulated network camera: its own address and that of the host interface it is reached
// through, which decides the subnet it has to be in.
struct Cam {
    QString name, address, hostAddress;
};

} // namespace

// Needed for QVector<Cam> as a test data column. The macro has to stand at global scope, which is
// why the unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(Cam)

namespace {

QString scenario(const QVector<Cam> &cams)
{
    QJsonArray list;
    for (const Cam &c : cams)
        list << QJsonObject{{"name", c.name}, {"width", 16}, {"height", 8},
                            {"network", QJsonObject{{"address", c.address}, {"netmask", "255.255.0.0"},
                                                    {"hostAddress", c.hostAddress}, {"mac", "02:00:00:00:00:01"}}}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"cameras", list}}).toJson(QJsonDocument::Compact));
}

// Logs the address before it answers, so the log holds the probes in order, busy ones included.
// `set -f` keeps the shell from expanding a "*" in the unquoted list to file names. An address on
// the list gets "Timeout", which means free; others get a reply, which means in use.
const char kStub[] = R"(#!/bin/sh
set -f
addr="$5"
echo "$addr" >> "$STUB_ARPING_LOG"
for f in $STUB_ARPING_FREE; do
    if [ "$f" = "*" ] || [ "$f" = "$addr" ]; then echo "ARPING $addr"; echo "Timeout"; exit 1; fi
done
echo "60 bytes from 02:00:00:00:00:09 ($addr): index=0 time=1.0 usec"
)";

const QString kHost = "192.168.1.10";

// An arping that finds every address busy, after a second, and notes its process id.
const char kBusyStub[] = R"(#!/bin/sh
echo $$ >> "$STUB_ARPING_PIDS"
/bin/sleep 1
echo "60 bytes from 02:00:00:00:00:09 ($5): index=0 time=1.0 usec"
)";

// True while the process runs; a missing entry or a zombie (state Z) counts as ended. The state
// follows the program name in parentheses, which may itself contain spaces or parentheses, so the
// search starts from the last one: "123 (sh) S 1" leaves "S 1".
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

} // namespace

class AutoIpConfigTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Outside the namespace the whole program is skipped, because a QSKIP here skips the test
    // functions too. A missing br0 has no address entries and so ends in the same skip.
    void initTestCase()
    {
        bool known = false;
        for (const QNetworkAddressEntry &e : QNetworkInterface::interfaceFromName("br0").addressEntries())
            known = known || e.ip().toString() == kHost;
        if (!known)
            QSKIP("not inside the test network namespace (run through tests/netns/run-in-netns.sh)");
        QFile stub(dir.filePath("arping"));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write(kStub);
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // `free` is the stub's list of free addresses, separated by spaces, with "*" for all of them;
    // `calls` is the number of discoveries in the one process; `fault` is a simulator fault or
    // empty. `probes` and `logs` must match exactly and in order, so an extra probe fails a row as
    // much as a missing one.
    void configures_data()
    {
        QTest::addColumn<QVector<Cam>>("cams");
        QTest::addColumn<QString>("free");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("probes");
        QTest::addColumn<QStringList>("addresses"); // per camera afterwards
        QTest::addColumn<QStringList>("logs");

        const QString ok = "set ip config success!";
        // A camera with an address of its own in the right subnet stays as it is: no probe, no
        // write, no log line.
        QTest::newRow("accepted in its subnet")
            << QVector<Cam>{{"A", "192.168.1.20", kHost}} << "*" << 1 << ""
            << QStringList() << QStringList{"192.168.1.20"} << QStringList();
        // The first camera keeps the shared address and the second is moved to the first
        // candidate, .253.
        QTest::newRow("two cameras, one address")
            << QVector<Cam>{{"A", "192.168.1.20", kHost}, {"B", "192.168.1.20", kHost}} << "*" << 1 << ""
            << QStringList{"192.168.1.253"} << QStringList{"192.168.1.20", "192.168.1.253"} << QStringList{ok};
        // The subnet is right, but the address belongs to the host itself, so the camera has to
        // move.
        QTest::newRow("on the host's own address")
            << QVector<Cam>{{"A", kHost, kHost}} << "*" << 1 << ""
            << QStringList{"192.168.1.253"} << QStringList{"192.168.1.253"} << QStringList{ok};
        // A candidate given to A is passed over for B without another probe, so B's first question
        // is about .252.
        QTest::newRow("two outside the subnet")
            << QVector<Cam>{{"A", "169.254.3.7", kHost}, {"B", "169.254.3.8", kHost}} << "*" << 1 << ""
            << QStringList{"192.168.1.253", "192.168.1.252"} << QStringList{"192.168.1.253", "192.168.1.252"}
            << QStringList{ok, ok};
        // An address that was merely accepted is taken as well: .253 isn't probed, although the
        // stub would call it free.
        QTest::newRow("accepted .253, then one outside")
            << QVector<Cam>{{"A", "192.168.1.253", kHost}, {"B", "169.254.3.8", kHost}} << "*" << 1 << ""
            << QStringList{"192.168.1.252"} << QStringList{"192.168.1.253", "192.168.1.252"} << QStringList{ok};
        // The host's own address is left out before probing, so the walk starts at .252.
        QTest::newRow("host interface at .253")
            << QVector<Cam>{{"A", "169.254.3.7", "10.20.0.253"}} << "*" << 1 << ""
            << QStringList{"10.20.0.252"} << QStringList{"10.20.0.252"} << QStringList{ok};
        // The stub calls just .251 free, so .253 and .252 are asked first and found busy.
        QTest::newRow("busy candidates are passed over")
            << QVector<Cam>{{"A", "169.254.3.7", kHost}} << "192.168.1.251" << 1 << ""
            << QStringList{"192.168.1.253", "192.168.1.252", "192.168.1.251"} << QStringList{"192.168.1.251"}
            << QStringList{ok};
        // In the narrowest subnets that have one, host part 1 is the only candidate.
        QTest::newRow("netmask 255.255.255.252")
            << QVector<Cam>{{"A", "169.254.3.7", "10.30.0.2"}} << "*" << 1 << ""
            << QStringList{"10.30.0.1"} << QStringList{"10.30.0.1"} << QStringList{ok};
        // One host bit leaves the host parts 0 and 1. The host has 0, so 1 is the candidate.
        QTest::newRow("netmask 255.255.255.254")
            << QVector<Cam>{{"A", "169.254.3.7", "10.31.0.0"}} << "*" << 1 << ""
            << QStringList{"10.31.0.1"} << QStringList{"10.31.0.1"} << QStringList{ok};
        // No host bits, so no candidate: nothing is probed, the camera keeps its address and the
        // log says, in Chinese, that no usable IP was found.
        QTest::newRow("netmask 255.255.255.255")
            << QVector<Cam>{{"A", "169.254.3.7", "172.16.5.5"}} << "*" << 1 << ""
            << QStringList() << QStringList{"169.254.3.7"} << QStringList{"未找到可用IP"};
        // The write for A fails after .253 was probed. A keeps its old address, and .253 isn't
        // offered again: B gets .252.
        QTest::newRow("failed write, next camera gets the next candidate")
            << QVector<Cam>{{"A", "169.254.3.7", kHost}, {"B", "169.254.3.8", kHost}} << "*" << 1
            << "dvpConfigEx:0:4096" << QStringList{"192.168.1.253", "192.168.1.252"}
            << QStringList{"169.254.3.7", "192.168.1.252"} << QStringList{"set ip config fail", ok};
        // The first discovery accepts .20 without a probe; the second treats that address as taken
        // and moves the camera to .253. This makes one probe and one log line for both calls
        // together.
        QTest::newRow("second call re-addresses an accepted camera")
            << QVector<Cam>{{"A", "192.168.1.20", kHost}} << "*" << 2 << ""
            << QStringList{"192.168.1.253"} << QStringList{"192.168.1.253"} << QStringList{ok};
        // Without a host-side address there is no subnet to search, so the camera is left alone
        // and nothing is logged.
        QTest::newRow("empty host-side address")
            << QVector<Cam>{{"A", "169.254.3.7", ""}} << "*" << 1 << ""
            << QStringList() << QStringList{"169.254.3.7"} << QStringList();
        QTest::newRow("unknown host-side address")
            << QVector<Cam>{{"A", "169.254.3.7", "10.9.9.9"}} << "*" << 1 << ""
            << QStringList() << QStringList{"169.254.3.7"} << QStringList();
        // B can't be enumerated and keeps its address, but the cameras after it are still handled:
        // C gets .252. The failure is logged after both successes.
        QTest::newRow("enumeration fails in the middle")
            << QVector<Cam>{{"A", "169.254.3.7", kHost}, {"B", "169.254.3.8", kHost}, {"C", "169.254.3.9", kHost}}
            << "*" << 1 << "dvpEnum:1" << QStringList{"192.168.1.253", "192.168.1.252"}
            << QStringList{"192.168.1.253", "169.254.3.8", "192.168.1.252"} << QStringList{ok, ok, "Enumerate fail!"};
        // When the camera's current configuration can't be read, it is neither probed for nor
        // written to, and no line is logged.
        QTest::newRow("read fails")
            << QVector<Cam>{{"A", "169.254.3.7", kHost}} << "*" << 1 << "dvpConfigEx:0:4352"
            << QStringList() << QStringList{"169.254.3.7"} << QStringList();
        // The camera addresses are 16 characters long and A's host-side text is 34, so the code
        // must not read on in search of an end. A's text matches no interface, so A stays; B is
        // reached through kHost and moves to .253.
        QTest::newRow("texts without terminator")
            << QVector<Cam>{{"A", "192.168.1.200000", QString(34, '9')}, {"B", "192.168.001.2000", kHost}} << "*" << 1 << ""
            << QStringList{"192.168.1.253"} << QStringList{"192.168.1.200000", "192.168.1.253"} << QStringList{ok};
    }
    void configures()
    {
        QFETCH(QVector<Cam>, cams);
        QFETCH(QString, free);
        QFETCH(int, calls);
        QFETCH(QString, fault);
        QFETCH(QStringList, probes);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, logs);

        // A log file for each row, since the stub appends and the lines of another row would
        // otherwise be counted.
        const QString probeLog = dir.filePath(QString("probes-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.path());
        env.insert("STUB_ARPING_LOG", probeLog);
        env.insert("STUB_ARPING_FREE", free);
        env.insert("CASE_SCENARIO", scenario(cams));
        env.insert("CASE_CALLS", QString::number(calls));
        env.insert("CASE_FAULT", fault);
        child.setProcessEnvironment(env);
        // A new process for each row: addresses that one discovery has accepted or given out
        // influence the next one in the same process, as the row with two calls shows.
        child.start(QStringLiteral(CASE_PROGRAM), QStringList());
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QJsonObject result = QJsonDocument::fromJson(child.readAllStandardOutput()).object();

        QFile log(probeLog);
        QStringList asked;
        // The stub creates the log on its first call, so a missing file means that no probe was
        // made and the list stays empty.
        if (log.open(QIODevice::ReadOnly))
            asked = QString::fromLocal8Bit(log.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(asked, probes);

        QStringList got;
        for (const QJsonValue &l : result.value("logs").toArray())
            got << l.toString();
        QCOMPARE(got, logs);

        const QJsonObject cameras = result.value("cameras").toObject();
        // A camera that can't be enumerated has no record, so the fault "dvpEnum:1" leaves two
        // records for three cameras.
        const int enumFailed = fault.startsWith("dvpEnum") ? 1 : 0;
        QCOMPARE(result.value("records").toArray().size(), cams.size() - enumFailed);
        for (int i = 0; i < cams.size(); ++i) {
            if (!cameras.contains(cams[i].name))
                continue; // left out of the records; its address is checked through the others
            // The state holds the address, the netmask and the address mode, in this order.
            const QJsonArray state = cameras.value(cams[i].name).toArray();
            QCOMPARE(state.at(0).toString(), addresses[i]);
            if (addresses[i] != cams[i].address) {
                QCOMPARE(state.at(2).toString(), QStringLiteral("PERSISTENT"));
                QVERIFY(state.at(1).toString().startsWith("255.255.255."));
            }
        }
    }

    // A signal during a long address walk ends camhost within moments, with 128 + the signal,
    // after a progress line that says where the walk is; the probes it started end with it, and
    // nothing is written to the camera.
    void signalsEndALongWalk_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("command");
        QTest::newRow("INT") << int(SIGINT) << "list";
        QTest::newRow("TERM") << int(SIGTERM) << "list";
        QTest::newRow("HUP") << int(SIGHUP) << "list";
        QTest::newRow("check, INT") << int(SIGINT) << "check";
        QTest::newRow("check, TERM") << int(SIGTERM) << "check";
    }
    void signalsEndALongWalk()
    {
        QFETCH(int, signal);
        QFETCH(QString, command);
        QTemporaryDir stubs;
        QFile stub(stubs.filePath("arping"));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        // Each probe of this stub takes a second and finds the address busy, so the walk is still
        // going on when the signal is sent.
        stub.write(kBusyStub);
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString scenarioFile = stubs.filePath("scenario.json");
        QFile scenarioOut(scenarioFile);
        QVERIFY(scenarioOut.open(QIODevice::WriteOnly));
        // One camera outside the subnet is enough to start a walk.
        scenarioOut.write(scenario({{"A", "169.254.3.7", kHost}}).toUtf8());
        scenarioOut.close();
        const QString pids = stubs.filePath("pids");

        QProcess camhost;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", stubs.path());
        env.insert("STUB_ARPING_PIDS", pids);
        env.insert("DVP_SIM_CONFIG", scenarioFile);
        camhost.setProcessEnvironment(env);
        camhost.start(QStringLiteral(CAMHOST_PROGRAM), {command});
        QVERIFY(camhost.waitForStarted());
        QString err;
        QElapsedTimer waited;
        waited.start();
        // Waits for the progress line before the signal is sent, so that it arrives in the middle
        // of the walk. The text is collected over the rounds, because a line can arrive in pieces.
        while (!err.contains("candidate") && waited.elapsed() < 20000) {
            camhost.waitForReadyRead(100);
            err += QString::fromUtf8(camhost.readAllStandardError());
        }
        // The walk goes from .253 down to .1, which makes 253 host parts in this /24.
        QVERIFY2(err.contains("looking for a free address in 192.168.1.0/24") && err.contains(" of 253"), qPrintable(err));
        // The banner of a long discovery says that network cameras are moved, for good.
        QVERIFY2(err.contains("is first given a new address, which it keeps"), qPrintable(err));
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(camhost.processId()), signal);
        // This limit is wider than the 2 s demanded below, so a slow end is reported with the time
        // it took.
        QVERIFY(camhost.waitForFinished(10000));
        qInfo("ended %lld ms after the signal", ending.elapsed());
        QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(camhost.exitStatus(), QProcess::NormalExit);
        // camhost has to handle the signal and exit by itself, hence NormalExit above. The code
        // follows the shells' convention: 130 for INT, 143 for TERM, 129 for HUP.
        QCOMPARE(camhost.exitCode(), 128 + signal);
        err += QString::fromUtf8(camhost.readAllStandardError());
        // Both results of a write, success and failure, are logged with "set ip config", so its
        // absence shows that no write was tried.
        QVERIFY2(err.contains("interrupted during discovery") && !err.contains("set ip config"), qPrintable(err));
        QFile started(pids);
        QVERIFY(started.open(QIODevice::ReadOnly));
        const QList<QByteArray> probes = started.readAll().split('\n');
        // The last line ends in a newline, so the split yields an empty element at the end: more
        // than 2 elements means at least two probes were started.
        QVERIFY(probes.size() > 2);
        // Gives probes that were just killed a moment to disappear before they are looked up.
        QTest::qWait(100);
        for (const QByteArray &pid : probes)
            if (!pid.isEmpty())
                QVERIFY2(!alive(pid.toLongLong()), pid.constData());
    }

    // The interface tells a host no addresses: list counts the cameras the plug-in says it gave
    // a new one, and says nothing when none was moved.
    void listSaysHowManyCamerasMoved_data()
    {
        QTest::addColumn<QVector<Cam>>("cams");
        QTest::addColumn<int>("moved");
        // A keeps its address, B has the same one and must move, and C is outside the subnet: two
        // moves.
        QTest::newRow("two of three") << QVector<Cam>{{"A", "192.168.1.20", kHost}, {"B", "192.168.1.20", kHost},
                                                      {"C", "169.254.3.8", kHost}} << 2;
        QTest::newRow("none") << QVector<Cam>{{"A", "192.168.1.20", kHost}} << 0;
    }
    void listSaysHowManyCamerasMoved()
    {
        QFETCH(QVector<Cam>, cams);
        QFETCH(int, moved);
        const QString scenarioFile = dir.filePath(QStringLiteral("moved-%1.json").arg(moved));
        QFile scenarioOut(scenarioFile);
        QVERIFY(scenarioOut.open(QIODevice::WriteOnly));
        scenarioOut.write(scenario(cams).toUtf8());
        scenarioOut.close();
        // Each form runs in a process of its own that loads the scenario file afresh, so the
        // cameras are back at their old addresses and the same count is expected twice.
        for (const QStringList &args : {QStringList{"list"}, QStringList{"list", "--json"}}) {
            QProcess camhost;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PATH", dir.path());
            env.insert("STUB_ARPING_LOG", dir.filePath("probes-moved"));
            env.insert("STUB_ARPING_FREE", "*");
            env.insert("DVP_SIM_CONFIG", scenarioFile);
            camhost.setProcessEnvironment(env);
            camhost.start(QStringLiteral(CAMHOST_PROGRAM), args);
            QVERIFY(camhost.waitForFinished(60000));
            const QString out = QString::fromUtf8(camhost.readAllStandardOutput());
            QCOMPARE(camhost.exitCode(), 0);
            if (args.contains("--json")) {
                // The default of -1 makes a missing field fail, even in the row that expects 0:
                // the JSON must state the count where the plain text stays silent.
                QCOMPARE(QJsonDocument::fromJson(out.toUtf8()).object().value("newAddresses").toInt(-1), moved);
                continue;
            }
            const QString line = QStringLiteral("network cameras given a new address by this discovery: %1").arg(moved);
            QVERIFY2(moved > 0 ? out.contains(line) : !out.contains("new address"), qPrintable(out));
        }
    }

    // All twelve addresses, .20 to .31, are distinct and in the subnet, so none has to move. The
    // count of 8 reads shows that the cut comes before the configurations are read, not just
    // before the records are returned.
    void twelveCamerasAreCutToEight()
    {
        QVector<Cam> cams;
        for (int i = 0; i < 12; ++i)
            cams << Cam{QString("C%1").arg(i), QString("192.168.1.%1").arg(20 + i), kHost};
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.path());
        env.insert("STUB_ARPING_LOG", dir.filePath("probes-twelve"));
        env.insert("CASE_SCENARIO", scenario(cams));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(CASE_PROGRAM), QStringList());
        QVERIFY(child.waitForFinished(60000));
        const QJsonObject result = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        QCOMPARE(result.value("records").toArray().size(), 8);
        QCOMPARE(result.value("reads").toInt(), 8);
    }
};

QTEST_GUILESS_MAIN(AutoIpConfigTest)
#include "tst_autoipconfig.moc"
