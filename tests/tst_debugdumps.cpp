// Creating a camera object removes the SDK's debug dumps, /root/*.dbgi and /root/*.mem, as
// "rm -rf" would and without a shell. Runs only inside a private mount namespace with an empty
// tmpfs on /root (run-with-private-root.sh), so no real file is ever touched.
#include "fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/vfs.h>

class DebugDumpsTest : public QObject
{
    Q_OBJECT

    static void touch(const QString &path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private slots:
    void initTestCase()
    {
        struct statfs fs {};
        constexpr long kTmpfsMagic = 0x01021994;
        if (qgetenv("DO3THINK_PRIVATE_ROOT") != "1" || statfs("/root", &fs) != 0 || fs.f_type != kTmpfsMagic)
            QSKIP("/root is not a private tmpfs (run through tests/run-with-private-root.sh)");
    }

    void matchingEntriesAreRemoved()
    {
        QDir root("/root");
        touch("/root/a.dbgi");
        touch("/root/b.mem");
        QVERIFY(root.mkpath("dump.dbgi/inner"));
        touch("/root/dump.dbgi/inner/file");
        touch("/root/keep.txt");
        touch("/root/keep.mem.txt");
        touch("/root/.hidden.mem"); // the shell's * does not match a leading dot
        QVERIFY(root.mkpath("sub"));
        touch("/root/sub/deep.mem"); // the pattern reaches one level only
        QVERIFY(root.mkpath("/tmp/do3think-dump-target"));
        touch("/tmp/do3think-dump-target/precious");
        QVERIFY(QFile::link("/tmp/do3think-dump-target", "/root/link.mem"));

        fixture::camera("X").reset();

        for (const char *gone : {"/root/a.dbgi", "/root/b.mem", "/root/dump.dbgi"})
            QVERIFY2(!QFileInfo::exists(gone), gone);
        QVERIFY(!QFileInfo("/root/link.mem").isSymLink());
        for (const char *kept : {"/root/keep.txt", "/root/keep.mem.txt", "/root/.hidden.mem",
                                 "/root/sub/deep.mem", "/tmp/do3think-dump-target/precious"})
            QVERIFY2(QFileInfo::exists(kept), kept);
        QDir("/tmp/do3think-dump-target").removeRecursively();
    }

    void nothingToRemoveIsFine()
    {
        fixture::camera("Y").reset();
        QVERIFY(QFileInfo::exists("/root/keep.txt"));
    }
};

QTEST_GUILESS_MAIN(DebugDumpsTest)
#include "tst_debugdumps.moc"
