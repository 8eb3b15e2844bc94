// The conformance cases.
#include "conformance.h"

#include "hostvocabulary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace conformance {

namespace {

// Runs a fixed series of checks against one camera and gathers a pass, fail or skip with its
// reason for each. Control starts in run(), which builds a Run and calls all(): the plug-in must
// be loaded, and discovery must settle on a record, before any later case starts. Those cases each
// create their own camera object from that record. The order matters, because the image size case
// stores the width and height from which later cases size their buffers. The host's stop callback
// is polled throughout; once it returns true, waits end and results are dropped.
constexpr unsigned char kGuard = 0xa5;
constexpr size_t kGuardBytes = 64;

QString nameOf(const _cameraInfo &c)
{
    return recordName(c);
}

// The cases' names, in the order they run.
constexpr char kPluginLoads[] = "plug-in loads with the right identifiers";
constexpr char kDiscovery[] = "discovery finds the camera, with consistent records";
constexpr char kCycles[] = "open, start, stop and close, three times, frames after each start";
constexpr char kImageSizes[] = "colour gives 4-byte images, monochrome 1-byte, of the reported size";
constexpr char kRate[] = "CheckFPS agrees with the images fetched";
constexpr char kParameters[] = "parameters on the host scales read back through RestoreDefaultSettings";
constexpr char kSettings[] = "settings applied with InitSetting change the image (mirroring flips it)";
constexpr char kLoss[] = "a lost camera is reported and comes back with CameraRestart";
constexpr char kSettled[] = "a settled stream";
// longestCaseName() measures this list alone, so a new case's name has to be added here too, or a
// host's table may come out too narrow for it.
constexpr const char *kCaseNames[] = {kPluginLoads, kDiscovery, kCycles, kImageSizes, kRate, kParameters, kSettings, kLoss, kSettled};

// A host buffer for `bytes` image bytes with guard bytes behind it.
struct Buffer {
    std::vector<unsigned char> bytes;
    size_t used;
    // The whole storage is filled with kGuard and only the first n bytes are meant for the image:
    // for 640x480 in monochrome, 307200 of 307264 bytes. `used` keeps n, since bytes.size()
    // includes the guard.
    explicit Buffer(size_t n) : bytes(n + kGuardBytes, kGuard), used(n) {}
    unsigned char *data() { return bytes.data(); }
    bool guardIntact() const
    {
        for (size_t i = used; i < bytes.size(); ++i)
            if (bytes[i] != kGuard)
                return false;
        return true;
    }
};

// Sum of each column of an image of `w` x `h` pixels of `bpp` bytes, over its middle rows.
std::vector<double> columnProfile(const Buffer &b, int w, int h, int bpp)
{
    std::vector<double> profile(size_t(w), 0.0);
    // The top and bottom quarters are left out. With h = 480 the rows are 120 to 359, 240 in all,
    // the same number mirrorFigures() works out for its message.
    const int top = h / 4, bottom = h - h / 4;
    // At most three bytes of a pixel are added up, so the fourth byte of a 4-byte colour pixel
    // never enters the sum.
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < qMin(bpp, 3); ++c)
                profile[size_t(x)] += b.bytes[(size_t(y) * w + x) * bpp + c];
    return profile;
}

// Holds the state of a single run. It keeps references to the plug-in and the options, not copies,
// so both must outlive it.
class Run
{
public:
    Run(const CameraPlugin &plugin, const Options &o) : plugin_(plugin), o_(o) {}

    QList<Result> all()
    {
        pluginLoads();
        if (plugin_.isLoaded() && !stopping())
            discovery();
        // found_ is set by discovery() alone, so this also covers a plug-in that did not load. It
        // does not ask whether discovery passed: a chosen camera is still tested when the records
        // had faults.
        if (found_) {
            for (void (Run::*c)() : {&Run::cycles, &Run::imageSizes, &Run::rate, &Run::parameters,
                                     &Run::settingsChangeImage, &Run::lossAndRestart, &Run::settledStream}) {
                if (stopping())
                    break;
                (this->*c)();
            }
        }
        return results_;
    }

private:
    // Whether the run is asked to end: every pause and wait of a case then ends at once.
    bool stopping() const { return o_.stop && o_.stop(); }

    // Handles Qt events while it waits, so that signals and timers queued for this thread are
    // delivered; a plain sleep would hold them back until the case is over.
    void pause(int ms) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !stopping()) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }

    // Polls GetImage until it delivers or `ms` pass.
    bool waitForImage(CameraInterface *camera, Buffer &buffer, int ms) const
    {
        // The time is checked before the first poll, so with `ms` at 0 GetImage is not called at
        // all. Unlike pause(), this loop handles no Qt events.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !stopping()) {
            if (camera->GetImage(buffer.data()))
                return true;
            QThread::msleep(5);
        }
        return false;
    }

    // Tells the seconds left of a wait of `wait` ms, at its start and every countdownMs.
    void countDown(const QElapsedTimer &t, int wait, const char *what, qint64 *told) const
    {
        // `told` holds the last step announced. Callers start it at -1, so step 0 is told at once;
        // with countdownMs at 10000, the next follows when 10 s have passed. qMax keeps a zero
        // interval from dividing by zero.
        const qint64 step = t.elapsed() / qMax(1, o_.countdownMs);
        if (!o_.countdown || step == *told)
            return;
        *told = step;
        // The seconds are rounded up: 10020 ms into a wait of 60000, (49980 + 999) / 1000 gives 50
        // rather than 49.
        o_.countdown(QStringLiteral("waiting %1: %2 s left").arg(QLatin1String(what)).arg((wait - t.elapsed() + 999) / 1000));
    }

    void add(const char *name, Status s, const QString &reason)
    {
        // A case cut short by stop() proves nothing either way: it is not reported.
        if (stopping())
            return;
        results_.append({QLatin1String(name), s, reason});
        if (o_.onResult)
            o_.onResult(results_.last());
    }
    void pass(const char *name, const QString &reason) { add(name, Status::Pass, reason); }
    void fail(const char *name, const QString &reason) { add(name, Status::Fail, reason); }
    void skip(const char *name, const QString &reason) { add(name, Status::Skip, reason); }

    // CameraOpen under the process's camera-list lock, as every host makes it.
    static bool openHeld(CameraInterface *c)
    {
        // The result has to be kept in a named variable: it then lives until CameraOpen has
        // returned, whereas an unnamed temporary would be destroyed before the call.
        const auto list = CameraPlugin::lockCameraList();
        return c->CameraOpen();
    }

    // Returns a camera that is already open and started, or null with the cause in `why`. The
    // caller has to stop and close it when done.
    std::unique_ptr<CameraInterface> opened(bool color, QString *why)
    {
        std::unique_ptr<CameraInterface> c = plugin_.createCamera(record_);
        if (!c) {
            *why = "CreateNewCamera gave no object";
            return nullptr;
        }
        c->SetColor(color);
        if (!openHeld(c.get())) {
            *why = "CameraOpen failed";
            return nullptr;
        }
        if (!c->CameraStart()) {
            *why = "CameraStart failed after a successful open";
            // The open succeeded, so it has to be undone here: the caller gets null and has no
            // object left to close.
            c->CameraClose();
            return nullptr;
        }
        return c;
    }

    void pluginLoads()
    {
        if (!plugin_.isLoaded()) {
            fail(kPluginLoads, plugin_.error());
            return;
        }
        const QString interfaceIid = QStringLiteral(CameraInterface_iid);
        const QString pluginIid = plugin_.root()->GetIID();
        // Only the plug-in's own identifier is tested. The interface identifier is a constant of
        // this build and is merely shown in the result.
        if (pluginIid.isEmpty())
            fail(kPluginLoads, "GetIID is empty");
        else
            pass(kPluginLoads,
                 QStringLiteral("interface %1, plug-in %2").arg(interfaceIid, pluginIid));
    }

    void discovery()
    {
        const QVector<_cameraInfo> cameras = o_.discover ? o_.discover() : plugin_.findCameras();
        QStringList problems, names;
        for (int i = 0; i < cameras.size(); ++i) {
            const _cameraInfo &c = cameras[i];
            const QString name = nameOf(c);
            // A record's index must equal its position in the list, because users and hosts pick
            // cameras by that number.
            if (c.index != i)
                problems << QStringLiteral("record %1 has index %2").arg(i).arg(c.index);
            // strnlen returns the full array size when it meets no terminating zero, which is how
            // an unterminated name is recognised without reading past the field.
            if (name.isEmpty() || strnlen(c.name, sizeof c.name) == sizeof c.name)
                problems << QStringLiteral("record %1 has no terminated name").arg(i);
            if (names.contains(name))
                problems << QStringLiteral("the name %1 comes twice").arg(name);
            if (c.iid != plugin_.root()->GetIID())
                problems << QStringLiteral("record %1 names the plug-in %2").arg(i).arg(c.iid);
            names << name;
            // A `choose` callback overrides everything, then an index of 0 or more, then the name;
            // with none of them the first record is taken. Given index 2 and a name, record 2 wins
            // and the name is ignored. The loop goes on after a match so that the remaining
            // records are checked as well.
            const bool wanted = !o_.choose && (o_.index >= 0 ? c.index == o_.index : (o_.camera.isEmpty() || name == o_.camera));
            if (wanted && !found_) {
                record_ = c;
                found_ = true;
            }
        }
        if (o_.choose)
            found_ = o_.choose(cameras, &record_);
        // With no camera chosen, this failure is reported in place of any faults found in the
        // records, and add() gets one result for the case either way.
        if (!found_) {
            fail(kDiscovery,
                 cameras.isEmpty() ? QStringLiteral("no camera found")
                                   : QStringLiteral("not among: %1").arg(names.join(", ")));
            return;
        }
        if (!problems.isEmpty())
            fail(kDiscovery, problems.join("; "));
        else
            pass(kDiscovery,
                 QStringLiteral("%1 of %2 camera(s)").arg(nameOf(record_)).arg(cameras.size()));
    }

    // One camera object serves all three rounds, so the case shows that it can be opened again
    // after a close, not just that a fresh object works.
    void cycles()
    {
        const char *name = kCycles;
        std::unique_ptr<CameraInterface> c = plugin_.createCamera(record_);
        c->SetColor(true);
        for (int round = 1; round <= 3; ++round) {
            if (!openHeld(c.get()))
                return fail(name, QStringLiteral("round %1: CameraOpen failed").arg(round));
            int w = 0, h = 0;
            c->GetImageResolution(w, h);
            // A negative size converted to size_t would become a huge number and the allocation
            // would fail; clamped to 0, it leaves only the guard bytes. The factor 4 matches the
            // colour mode set above.
            Buffer b(size_t(qMax(w, 0)) * size_t(qMax(h, 0)) * 4);
            if (!c->CameraStart())
                return fail(name, QStringLiteral("round %1: CameraStart failed").arg(round));
            if (!waitForImage(c.get(), b, o_.imageWaitMs))
                return fail(name, QStringLiteral("round %1: no image within %2 s of the start").arg(round)
                                      .arg(o_.imageWaitMs / 1000.0));
            c->CameraStop();
            c->CameraClose();
        }
        pass(name, "3 rounds");
    }

    void imageSizes()
    {
        const char *name = kImageSizes;
        for (bool color : {true, false}) {
            QString why;
            std::unique_ptr<CameraInterface> c = opened(color, &why);
            if (!c)
                return fail(name, why);
            int w = 0, h = 0;
            c->GetImageResolution(w, h);
            if (w <= 0 || h <= 0)
                return fail(name, QStringLiteral("GetImageResolution gave %1x%2").arg(w).arg(h));
            // The buffer is exactly as large as the reported size calls for: at 640x480, 1228800
            // bytes in colour and 307200 in monochrome. Anything written beyond that lands in the
            // guard.
            Buffer b(size_t(w) * size_t(h) * (color ? 4 : 1));
            if (!waitForImage(c.get(), b, o_.imageWaitMs))
                return fail(name, QStringLiteral("%1: no image").arg(color ? "colour" : "monochrome"));
            if (!b.guardIntact())
                return fail(name, QStringLiteral("%1: GetImage wrote past %2 bytes")
                                      .arg(color ? "colour" : "monochrome").arg(b.used));
            // The monochrome round comes second and overwrites the colour round's values, so the
            // monochrome size is what later cases use.
            width_ = w;
            height_ = h;
            c->CameraStop();
            c->CameraClose();
        }
        pass(name, QStringLiteral("%1x%2").arg(width_).arg(height_));
    }

    void rate()
    {
        const char *name = kRate;
        QString why;
        std::unique_ptr<CameraInterface> c = opened(false, &why);
        if (!c)
            return fail(name, why);
        Buffer b(size_t(width_) * height_);
        // Waiting for a first image keeps the camera's start-up time out of the three seconds
        // measured below.
        waitForImage(c.get(), b, o_.imageWaitMs);
        int published = 0, total = 0;
        // The value read here is thrown away. The call marks the start of the count, and the
        // comparison takes the second reading as the images published since then.
        c->CheckFPS(published); // from here on
        qint64 fetched = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000 && !stopping()) {
            if (c->GetImage(b.data()))
                ++fetched;
            QThread::msleep(2);
        }
        c->CheckFPS(total);
        c->CameraStop();
        c->CameraClose();
        if (total <= 0)
            return fail(name, "CheckFPS counted no image in 3 s");
        // Fetching may miss up to a fifth of the images but can never exceed what was published:
        // with 100 published, 80 to 100 fetched pass, while 79 or 101 fail.
        if (fetched > total || fetched < total * 8 / 10)
            return fail(name, QStringLiteral("%1 published, %2 fetched").arg(total).arg(fetched));
        pass(name, QStringLiteral("%1 published, %2 fetched in 3 s").arg(total).arg(fetched));
    }

    void parameters()
    {
        const char *name = kParameters;
        QString why;
        std::unique_ptr<CameraInterface> c = opened(false, &why);
        if (!c)
            return fail(name, why);
        // The interface reads values back only through a reset to defaults: the values it
        // reports must lie on the host's scales, and setting them and resetting must give them
        // again (within the camera's step, which one host unit covers).
        QJsonObject first;
        c->RestoreDefaultSettings(first, 0);
        QStringList problems, figures;
        for (const hostvocabulary::Entry &e : hostvocabulary::entries()) {
            if (!e.isParameter())
                continue;
            const QLatin1String key(e.fileName());
            // toInt(-1) gives -1 for a missing key, a value that is not a number and one that is
            // not whole. The test below asks isDouble() as well, so that a missing key is caught
            // whatever the scale's lower end, and the message prints the value as a double to show
            // a fraction.
            const int v = first.value(key).toInt(-1);
            if (!first.value(key).isDouble() || v < e.low || v > e.high)
                problems << QStringLiteral("%1 = %2 is off %3-%4").arg(key).arg(first.value(key).toDouble()).arg(e.low).arg(e.high);
            (c.get()->*e.setNumber)(v);
            figures << QStringLiteral("%1 %2").arg(QLatin1String(e.id)).arg(v);
        }
        QJsonObject second;
        // The first reading was set back through each setter, so this second reset has to report
        // the same numbers. A difference of 1 is accepted: 32 then 33 passes, 32 then 34 is a
        // problem.
        c->RestoreDefaultSettings(second, 0);
        for (const hostvocabulary::Entry &e : hostvocabulary::entries()) {
            const QLatin1String key(e.fileName());
            if (e.isParameter() && qAbs(second.value(key).toInt() - first.value(key).toInt()) > 1)
                problems << QStringLiteral("%1 read %2, then %3").arg(key).arg(first.value(key).toInt())
                                .arg(second.value(key).toInt());
        }
        c->CameraStop();
        c->CameraClose();
        if (!problems.isEmpty())
            return fail(name, problems.join("; "));
        pass(name, figures.join(", "));
    }

    // What the mirror case compared: the column sums of the image after mirroring against those
    // of the one before, flipped and as it was.
    QString mirrorFigures(double flipped, double same) const
    {
        // The totals are divided by the width alone, so each figure is an average per column of
        // sums over many rows, not a difference per pixel.
        return QStringLiteral("its sums of grey levels down each column, over the middle %3 rows, differ from "
                              "the earlier image's by %1 on average with that one mirrored, and by %2 without")
            .arg(flipped / width_, 0, 'f', 1).arg(same / width_, 0, 'f', 1).arg(height_ - 2 * (height_ / 4));
    }

    void settingsChangeImage()
    {
        const char *name = kSettings;
        QString why;
        std::unique_ptr<CameraInterface> c = opened(false, &why);
        if (!c)
            return fail(name, why);
        // Mirroring is turned off first, so that the reference image does not depend on the state
        // the camera was left in.
        c->InitSetting(QJsonObject{{"HMirror", false}});
        Buffer b(size_t(width_) * height_);
        waitForImage(c.get(), b, o_.imageWaitMs);
        pause(300);
        // The image fetched before the pause is overwritten by this one, which gives the setting
        // time to take effect before the reference is taken.
        if (!waitForImage(c.get(), b, o_.imageWaitMs))
            return fail(name, "no image");
        const std::vector<double> before = columnProfile(b, width_, height_, 1);
        c->InitSetting(QJsonObject{{"HMirror", true}});
        pause(300);
        // The result is ignored on purpose: if an image is waiting it is used up here, and if none
        // is, there is nothing to discard.
        c->GetImage(b.data()); // an image taken before the change may still be published
        pause(200);
        if (!waitForImage(c.get(), b, o_.imageWaitMs))
            return fail(name, "no image after mirroring");
        const std::vector<double> after = columnProfile(b, width_, height_, 1);
        c->InitSetting(QJsonObject{{"HMirror", false}});
        c->CameraStop();
        c->CameraClose();
        // `same` compares the two images column by column, `flipped` compares the second with the
        // first reversed, and `spread` compares the first with its own reverse. For before {1, 2,
        // 6} and after {6, 2, 1} they are 10, 0 and 10, which passes. An unchanged image gives 0,
        // 10 and 10, which fails.
        double same = 0, flipped = 0, spread = 0;
        for (int x = 0; x < width_; ++x) {
            same += qAbs(after[size_t(x)] - before[size_t(x)]);
            flipped += qAbs(after[size_t(x)] - before[size_t(width_ - 1 - x)]);
            spread += qAbs(before[size_t(x)] - before[size_t(width_ - 1 - x)]);
        }
        // With a symmetrical scene, mirrored and unmirrored images have the same profile and the
        // comparison decides nothing. At 640x480 the limit is about 0.3, and the sums are whole
        // numbers, so only an exactly symmetrical profile is skipped.
        if (spread < 1e-6 * width_ * height_)
            return skip(name, "the scene looks the same mirrored; point the camera at something asymmetric");
        if (flipped < same * 0.5)
            return pass(name, QStringLiteral("the image is the mirror of the one before (%1)").arg(mirrorFigures(flipped, same)));
        fail(name, QStringLiteral("the image is not the mirror of the one before (%1)").arg(mirrorFigures(flipped, same)));
    }

    void lossAndRestart()
    {
        const char *name = kLoss;
        if (!o_.prompt)
            return skip(name, "needs --interactive: someone unplugs the camera and plugs it back");
        QString why;
        std::unique_ptr<CameraInterface> c = opened(false, &why);
        if (!c)
            return fail(name, why);
        // With a direct connection the lambda runs in whichever thread emits the signal, so the
        // flag is atomic. The lambda holds its own share of it, which keeps the flag valid for as
        // long as the connection exists.
        auto lost = std::make_shared<std::atomic<bool>>(false);
        QObject::connect(c.get(), &CameraInterface::sigCameraLost, c.get(), [lost] { *lost = true; },
                         Qt::DirectConnection);
        const int wait = o_.lossWaitMs;
        if (!o_.prompt(QStringLiteral("Unplug camera %1 now (the check waits up to %2 s).").arg(nameOf(record_)).arg(wait / 1000)))
            return skip(name, "nobody answered (end of input)");
        QElapsedTimer t;
        t.start();
        // The pause is the loop's step, so events are handled between checks. If the run is
        // stopped, the loop ends and the failure below is dropped by add().
        for (qint64 told = -1; !*lost && t.elapsed() < wait && !stopping(); pause(20))
            countDown(t, wait, "for the loss", &told);
        if (!*lost)
            return fail(name, QStringLiteral("no loss signal within %1 s").arg(wait / 1000));
        if (c->IsCameraConnect())
            return fail(name, "IsCameraConnect is still true after the loss signal");
        c->CameraLost();
        if (!o_.prompt(QStringLiteral("Plug camera %1 back in (the check waits up to %2 s).").arg(nameOf(record_)).arg(wait / 1000)))
            return skip(name, "nobody answered (end of input)");
        // The clock restarts after the prompt returns, so the time the user takes to answer does
        // not count against the wait.
        t.restart();
        bool back = false;
        for (qint64 told = -1; !back && t.elapsed() < wait && !stopping();) {
            countDown(t, wait, "for the camera to come back", &told);
            {
                // The lock sits in its own block so that it is released before the 500 ms pause;
                // otherwise other users of the camera list would be held up between attempts.
                const auto list = CameraPlugin::lockCameraList();
                back = c->CameraRestart();
            }
            if (!back) {
                // Each failed restart is followed by CameraLost(), so every attempt starts after
                // the same call as the first one did.
                c->CameraLost();
                pause(500);
            }
        }
        if (!back)
            return fail(name, QStringLiteral("CameraRestart did not succeed within %1 s").arg(wait / 1000));
        Buffer b(size_t(width_) * height_);
        const bool frames = waitForImage(c.get(), b, o_.imageWaitMs);
        c->CameraStop();
        c->CameraClose();
        if (!frames)
            return fail(name, "no image after the restart");
        pass(name, QStringLiteral("lost, restarted after %1 s, images again").arg(t.elapsed() / 1000.0, 0, 'f', 1));
    }

    void settledStream()
    {
        const char *name = kSettled;
        QString why;
        std::unique_ptr<CameraInterface> c = opened(true, &why);
        if (!c)
            return fail(name, why);
        Buffer b(size_t(width_) * height_ * 4);
        waitForImage(c.get(), b, o_.imageWaitMs);
        // This first reading only starts the count; the call after the loop replaces the value.
        int published = 0;
        c->CheckFPS(published);
        qint64 fetched = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < qint64(o_.seconds * 1000) && !stopping()) {
            if (c->GetImage(b.data()))
                ++fetched;
            QThread::msleep(5);
        }
        c->CheckFPS(published);
        // The time is taken before the camera is stopped and closed, so that the shutdown does not
        // lower the rate. It is the measured time, which can differ from the seconds asked for.
        const double seconds = t.elapsed() / 1000.0;
        c->CameraStop();
        c->CameraClose();
        // Clamped at 0, because an image published before the count began may still be fetched
        // within it, making fetched the larger number.
        const qint64 missed = qMax<qint64>(0, published - fetched);
        const QString figures = QStringLiteral("%1 s: %2 published, %3 fetched, %4 missed, %5 a second")
                                    .arg(seconds, 0, 'f', 1).arg(published).arg(fetched).arg(missed)
                                    .arg(fetched / seconds, 0, 'f', 1);
        // The allowance is a whole-number tenth: of 95 published, 9 missed pass and 10 fail, and
        // below 10 published none may be missed. Fetching nothing fails even if nothing was
        // published.
        if (fetched == 0 || missed > published / 10)
            return fail(name, figures);
        pass(name, figures);
    }

    const CameraPlugin &plugin_;
    const Options &o_;
    QList<Result> results_;
    // Holds a usable record only once found_ is true.
    _cameraInfo record_;
    bool found_ = false;
    int width_ = 0, height_ = 0;
};

} // namespace

QList<Result> run(const CameraPlugin &plugin, const Options &options)
{
    return Run(plugin, options).all();
}

int longestCaseName()
{
    int longest = 0;
    for (const char *n : kCaseNames)
        longest = qMax(longest, int(qstrlen(n)));
    return longest;
}

QString statusText(Status status)
{
    // There is no default case, so compilers that check switches over enums can warn when a new
    // Status lacks a text. The empty string after it serves values outside the enum.
    switch (status) {
    case Status::Pass: return QStringLiteral("PASS");
    case Status::Fail: return QStringLiteral("FAIL");
    case Status::Skip: return QStringLiteral("SKIP");
    }
    return QString();
}

} // namespace conformance
