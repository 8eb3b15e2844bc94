// IPv4 address text conversion and the arping probe, run against stub programs that stand first
// on PATH (no probe leaves this process's own stubs).
#include "arpprobe.h"
#include "fixture.h"
#include "ipv4text.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cerrno>

namespace {

// Packs the parts with the first one in the highest byte: bytes(192, 168, 1, 10) is 0xc0a8010a.
unsigned int bytes(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

} // namespace

class AddressTest : public QObject
{
    Q_OBJECT

    QTemporaryDir stubs;
    // PATH as it was before the first test; cleanup() puts it back after each test function and
    // data row, so no stub stays reachable for the next one.
    QByteArray savedPath;

    // Installs `script` as the only "arping" on PATH.
    void stub(const QByteArray &script)
    {
        QFile file(stubs.filePath("arping"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + script + "\n");
        // Closing writes out the buffered script, and Linux refuses to execute a file that is
        // still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // PATH holds nothing but the stub directory, so a script has to keep to shell built-ins or
        // absolute paths such as /bin/sleep.
        qputenv("PATH", stubs.path().toLocal8Bit());
    }

private slots:
    void initTestCase() { savedPath = qgetenv("PATH"); }
    void cleanup() { qputenv("PATH", savedPath); }

    void textToInteger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("value");
        QTest::newRow("address") << "192.168.1.10" << bytes(192, 168, 1, 10);
        QTest::newRow("zero") << "0.0.0.0" << 0u;
        QTest::newRow("all ones") << "255.255.255.255" << 0xffffffffu;
        QTest::newRow("three parts") << "1.2.3" << 0u;
        QTest::newRow("five parts") << "1.2.3.4.5" << 0u;
        QTest::newRow("empty") << "" << 0u;
        QTest::newRow("not numbers") << "a.b.c.d" << 0u;
        // An empty part counts as 0 while the number of parts is still four, so the rest of the
        // address survives.
        QTest::newRow("empty fourth part") << "192.168.1." << bytes(192, 168, 1, 0);
        // 300 is 256 + 44: the excess carries into the third part, which turns 0 into 1.
        QTest::newRow("part above 255") << "10.0.0.300" << bytes(10, 0, 1, 44);
        // -1 has all 32 bits set, and the expected value is what joining the parts by OR gives.
        // Adding them would give 1.2.2.255.
        QTest::newRow("negative part") << "1.2.3.-1" << 0xffffffffu;
        // 256 shifted into the highest byte falls out of the 32 bits, which leaves just the last
        // part.
        QTest::newRow("first part beyond a byte") << "256.0.0.1" << 1u;
        // The number doesn't fit an integer; Qt's conversions return 0 for that, so the part
        // counts as 0.
        QTest::newRow("part beyond 32 bits") << "1.2.3.99999999999" << bytes(1, 2, 3, 0);
    }
    void textToInteger()
    {
        QFETCH(QString, text);
        QFETCH(uint, value);
        QCOMPARE(IPV4StringToInteger(text), value);
    }

    void integerToText_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("address") << bytes(192, 168, 1, 10) << "192.168.1.10";
        QTest::newRow("zero") << 0u << "0.0.0.0";
        QTest::newRow("all ones") << 0xffffffffu << "255.255.255.255";
        QTest::newRow("wrapped part") << bytes(10, 0, 1, 44) << "10.0.1.44";
    }
    void integerToText()
    {
        QFETCH(uint, value);
        QFETCH(QString, text);
        QCOMPARE(IPV4IntegerToString(value), text);
    }

    void roundTripsEveryValue()
    {
        // The fixed seed gives the same 200000 values in each run, so a failure can be repeated.
        QRandomGenerator random(20261222);
        for (int i = 0; i < 200000; ++i) {
            const quint32 v = random.generate();
            QCOMPARE(IPV4StringToInteger(IPV4IntegerToString(v)), v);
        }
    }

    // True means "in use". The rows pin a case-sensitive search for "Timeout" anywhere in the
    // text: "timeout" doesn't count, "xTimeouty" does, and empty output leaves the address in use.
    void outputCheck_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("inUse");
        QTest::newRow("timeout on line 2 of 3") << "ARPING 1.2.3.4\nTimeout\n\n" << false;
        QTest::newRow("lower case") << "timeout\n" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("reply") << "60 bytes from 00:11:22:33:44:55 (1.2.3.4): index=0\n" << true;
        QTest::newRow("trailing newline") << "Timeout\n" << false;
        QTest::newRow("inside a word") << "xTimeouty" << false;
    }
    void outputCheck()
    {
        QFETCH(QString, output);
        QFETCH(bool, inUse);
        QCOMPARE(checkArpReturn(output), inUse);
    }

    // Only "Timeout" on standard output makes an address free; every other outcome is "in use".
    void probeJudgesOnlyStandardOutput_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("inUse");
        // $5 is the address, the last of the five arguments. The exit code 1 doesn't matter here,
        // just as the 0 of the silent row doesn't make that address free.
        QTest::newRow("unanswered") << QByteArray("echo \"ARPING $5\"; echo Timeout; exit 1") << false;
        QTest::newRow("answered") << QByteArray("echo \"60 bytes from aa:bb (x): index=0\"") << true;
        QTest::newRow("silent") << QByteArray("exit 0") << true;
        QTest::newRow("only on stderr") << QByteArray("echo Timeout >&2; exit 1") << true;
        // The shell's printf turns \000 into a NUL byte. A "Timeout" behind it isn't found, so the
        // address counts as in use.
        QTest::newRow("after a NUL") << QByteArray("printf 'x\\000Timeout\\n'") << true;
    }
    void probeJudgesOnlyStandardOutput()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, inUse);
        stub(script);
        fixture::LogCapture log;
        QCOMPARE(checkIPReachable("10.1.2.3"), inUse);
        // None of these outcomes is logged; the log lines belong to a tool that doesn't start or
        // doesn't end, tested below.
        QCOMPARE(log.lines(), QStringList());
    }

    // The tool gets exactly five arguments, the address last, with no shell in between.
    void probePassesFiveArguments()
    {
        const QString record = stubs.filePath("args");
        // The stub writes each argument in brackets on a line of its own, so a split or merged
        // argument would show. It ends with "Timeout" to make the probe report a free address.
        stub("for a in \"$@\"; do echo \"[$a]\"; done > '" + record.toLocal8Bit() + "'; echo Timeout");
        // A shell in between would end the command at the semicolon; here the whole text has to
        // arrive as the fifth argument.
        QVERIFY(!checkIPReachable("10.1.2.3; touch /tmp/x"));
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[-c]\n[1]\n[-w]\n[1]\n[10.1.2.3; touch /tmp/x]\n"));
    }

    void missingToolCountsAsInUse()
    {
        QTemporaryDir empty;
        // An empty directory as PATH makes the start itself fail. The log text below is compared
        // letter for letter, spacing and spelling included.
        qputenv("PATH", empty.path().toLocal8Bit());
        fixture::LogCapture log;
        QVERIFY(checkIPReachable("10.1.2.3"));
        QCOMPARE(log.lines(), QStringList({"Fail to  start arpint process"}));
    }

    // A tool that hangs is killed after 10 s and leaves no child behind.
    void hangingToolIsKilled()
    {
        const QString pidFile = stubs.filePath("pid");
        // exec replaces the shell with sleep under the same process id, so the id in the file is
        // that of the process that hangs.
        stub("echo $$ > '" + pidFile.toLocal8Bit() + "'; exec /bin/sleep 60");
        fixture::LogCapture log;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(checkIPReachable("10.1.2.3"));
        // The lower bound leaves a second of tolerance below the 10 s limit; the upper one is well
        // under the 60 s sleep, so the probe can't have just waited for the tool to end.
        QVERIFY(timer.elapsed() >= 9000 && timer.elapsed() < 30000);
        QCOMPARE(log.lines(), QStringList({"arping process time out"}));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        QVERIFY(pid > 0);
        // Signal 0 delivers nothing and just checks that the process exists. A killed child that
        // nobody has waited for would still exist as a zombie, so ESRCH also shows that it was
        // reaped.
        QCOMPARE(::kill(pid, 0), -1);
        QCOMPARE(errno, ESRCH);
    }
};

QTEST_GUILESS_MAIN(AddressTest)
#include "tst_address.moc"
