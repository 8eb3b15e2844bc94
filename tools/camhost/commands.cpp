// camhost's commands: list, grab, stream, defaults and check. Every command discovers the
// cameras; grab, stream and defaults pick one and drive it through a CameraSession, list
// --details opens each through one for a moment, and check runs the conformance cases.
#include "commands.h"

#include "addresswalk.h"
#include "cameraselection.h"
#include "camerasession.h"
#include "children.h"
#include "conformance.h"
#include "discovery.h"
#include "hostmessages.h"
#include "hostsignals.h"
#include "exitcodes.h"
#include "imagefile.h"
#include "safename.h"
#include "terminal.h"
#include "wholefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

namespace {

// How often a long discovery says how far it has got.
constexpr int kProgressIntervalMs = 3000;
// How long a wait for an image runs before camhost looks at its signals and its events again.
constexpr int kWaitSliceMs = 100;
// An image that does not come for this long ends a command (unless the camera is recovering,
// or in trigger mode).
constexpr int kNoImageMs = 10000;

// The plug-in sends no software trigger: a camera in trigger mode waits for a trigger from
// elsewhere, which is what a user whose images do not come needs to know.
bool triggerMode(const Options &o)
{
    return o.hasSettings && o.settings.init.value("sysUsage").toBool();
}

const char kTriggerNote[] = "trigger mode is on (sysUsage): the plug-in sends no software trigger, so the camera "
                            "delivers no images until something else triggers it";

int fail(int code, const QString &message)
{
    return sayError(code, message);
}

// Before the camera is touched: an output file can be made, or replaced with --overwrite, at
// `path`; a failure says why.
bool outputPossible(const QString &path, bool overwrite, QString *why)
{
    if (!overwrite && wholefile::occupied(path)) {
        *why = QStringLiteral("%1 exists; use --overwrite to replace it").arg(path);
        return false;
    }
    if (overwrite && !wholefile::replaceable(path, why))
        return false;
    return true;
}

// The exit code once the command's own work is over: a signal, then unwritten output, win.
int finish(int code)
{
    if (const int signal = hostsignals::received())
        code = SignalBase + signal;
    if (!outputWritten()) {
        fail(OutputError, QStringLiteral("cannot write to standard output"));
        if (code == Done)
            code = OutputError;
    }
    return code;
}

void jsonLine(const QJsonObject &object)
{
    out() << QJsonDocument(object).toJson(QJsonDocument::Compact) << Qt::endl;
}

QString nameOf(const _cameraInfo &c)
{
    return recordName(c);
}

std::atomic<bool> g_frozen{false};

void freezeHere(int)
{
    g_frozen = true;
    for (;;)
        ::pause();
}

// Stops a thread where it is, for good, and returns once it has stopped (or after half a
// second, should it have ended meanwhile).
void freezeThread(pthread_t thread)
{
    struct sigaction action {};
    action.sa_handler = freezeHere;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
    if (::pthread_kill(thread, SIGUSR2) != 0)
        return;
    for (int i = 0; i < 500 && !g_frozen; ++i)
        ::usleep(1000);
}

constexpr int kBannerDelayMs = 1000;

// The line the plug-in logs for each network camera it has given a new address; the interface
// tells a host no addresses, so counting these is all a host can say.
const char kNewAddressLine[] = "set ip config success!";

// A progress line for a long walk: which subnet the plug-in probes and how far it has got,
// read from the arping children's arguments (the address comes last).
void reportProbes()
{
    for (const pid_t pid : children::running()) {
        // arping itself, or a script of that name run by its interpreter.
        const QStringList args = children::arguments(pid);
        const auto isArping = [&](int i) { return args.size() > i && QFileInfo(args.at(i)).fileName() == QLatin1String("arping"); };
        if (args.size() < 2 || !(isArping(0) || isArping(1)))
            continue;
        addresswalk::Position at;
        if (addresswalk::positionOf(args.last(), &at))
            err() << "camhost: discovery is looking for a free address in " << at.subnet << " for a network camera: "
                  << "probing " << args.last() << ", candidate " << at.at << " of " << at.of << Qt::endl;
        else
            err() << "camhost: discovery is probing " << printable(args.last()) << Qt::endl;
    }
}

// Discovery runs on a thread of its own, so that this thread stays free for signals: INT, TERM
// and HUP end camhost within moments with 128 + the signal, after ending the address probes it
// started. No camera is open then, and each address is written in one SDK call, so none is
// left half-configured. A long walk reports its progress every few seconds.
QVector<_cameraInfo> discover(const CameraPlugin &plugin)
{
    hostmessages::countPluginLine(QLatin1String(kNewAddressLine));
    Discovery discovery(plugin);
    QElapsedTimer clock;
    clock.start();
    bool bannerShown = false;
    qint64 nextProgress = kProgressIntervalMs;
    while (!discovery.waitFor(kWaitSliceMs) && !hostsignals::received()) {
        // Said only when discovery takes long enough to be noticed: USB cameras alone are found
        // at once, network cameras may first be given addresses.
        if (!bannerShown && clock.elapsed() >= kBannerDelayMs) {
            err() << "camhost: discovering cameras (a network camera outside this machine's subnets, or on "
                     "another's address, is first given a new address, which it keeps; this can take a while)..."
                  << Qt::endl;
            bannerShown = true;
        }
        if (clock.elapsed() >= nextProgress) {
            reportProbes();
            nextProgress += kProgressIntervalMs;
        }
    }
    if (const int signal = hostsignals::received()) {
        err() << "camhost: interrupted during discovery; its address probes are ended" << Qt::endl;
        out().flush();
        std::fflush(stdout);
        // The discovery thread is still inside the plug-in and would start the next probe as
        // soon as one ends: it is stopped first, then the probes are ended, and camhost leaves
        // without running destructors under its feet.
        if (!discovery.done())
            freezeThread(discovery.threadHandle());
        children::killAll();
        std::_Exit(SignalBase + signal);
    }
    return discovery.cameras();
}

// --index N picks by index; CAMERA is a name, or an index (see cameraselection.h).
int selectCamera(const QVector<_cameraInfo> &cameras, const Options &o, _cameraInfo *found)
{
    QString error;
    if (!cameraselection::select(cameras, o.camera, o.index, found, &error))
        return fail(UnknownCamera, error);
    return Done;
}

// One camera opened for a command, with its loss and recovery reported. The session tells its
// events on its own thread; they are printed here, between waits.
class OpenCamera
{
public:
    explicit OpenCamera(const _cameraInfo &record) : name(printable(nameOf(record))), record_(record) {}

    bool open(const Options &o, QString *error)
    {
        CameraSession::Options options;
        options.plugin = o.plugin;
        options.hasRecord = true;
        options.record = record_;
        options.color = o.color;
        options.reconnect = o.reconnect;
        options.hasSettings = o.hasSettings;
        options.settings = o.settings;
        return session.open(options, error);
    }

    // Prints the events since the last call; true when the camera is gone for good.
    bool reportEvents(bool reconnect)
    {
        std::vector<CameraSession::Event> events;
        {
            std::lock_guard<std::mutex> locker(lock_);
            events.swap(events_);
        }
        bool gone = false;
        for (const CameraSession::Event &e : events) {
            // Events go to standard error, data to standard output.
            switch (e.kind) {
            case CameraSession::Event::Lost:
                err() << "camhost: camera " << name << " lost" << Qt::endl;
                break;
            case CameraSession::Event::Attempt:
                err() << "camhost: camera " << name << ": reconnect attempt " << e.attempts << " of " << e.of << Qt::endl;
                break;
            case CameraSession::Event::Back:
                err() << "camhost: camera " << name << " is back after " << e.attempts << " attempt(s)" << Qt::endl;
                break;
            case CameraSession::Event::Gone:
                if (reconnect)
                    err() << "camhost: camera " << name << ": gave up after " << CameraSession::kRestartAttempts
                          << " attempts" << Qt::endl;
                else
                    err() << "camhost: camera " << name << " is not reconnected (--no-reconnect): exit "
                          << int(CameraGone) << Qt::endl;
                gone = true;
                break;
            case CameraSession::Event::Closed:
                closedByPlugin = hostmessages::closedAtReset(name, e.reason);
                err() << "camhost: " << printable(closedByPlugin) << Qt::endl;
                gone = true;
                break;
            case CameraSession::Event::Values:
                break;
            }
        }
        return gone;
    }

    // Set once the plug-in has closed the camera at a reset: what was said of it.
    QString closedByPlugin;

    const QString name;

private:
    std::mutex lock_;
    std::vector<CameraSession::Event> events_;
    _cameraInfo record_;

public:
    CameraSession session{[this](const CameraSession::Event &e) {
        if (e.kind == CameraSession::Event::Values)
            return;
        std::lock_guard<std::mutex> locker(lock_);
        events_.push_back(e);
    }};
};

// An image in the session's size, in memory of camhost's own, which GetImage writes into.
struct Image {
    std::unique_ptr<unsigned char[]> bytes;
    qint64 size = 0;
    QImage image;

    bool resize(const CameraSession &session)
    {
        const QSize s = session.size();
        size = session.imageBytes();
        bytes.reset(new (std::nothrow) unsigned char[size_t(qMax<qint64>(size, 1))]);
        if (!bytes)
            return false;
        image = QImage(bytes.get(), s.width(), s.height(), int(size / qMax(1, s.height())),
                       session.color() ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
        return true;
    }
};

// Discovers the cameras and finds the one the options name; a code other than Done when there is
// none, or when a signal came during discovery.
int findRecord(const CameraPlugin &plugin, const Options &o, _cameraInfo *record)
{
    const QVector<_cameraInfo> cameras = discover(plugin);
    if (hostsignals::received())
        return finish(Done);
    return selectCamera(cameras, o, record);
}

// Discovers the cameras and opens the one the options name; a code other than Done on failure.
int openCamera(const CameraPlugin &plugin, const Options &o, std::unique_ptr<OpenCamera> *opened)
{
    _cameraInfo record;
    if (const int code = findRecord(plugin, o, &record))
        return code;
    *opened = std::make_unique<OpenCamera>(record);
    QString error;
    if (!(*opened)->open(o, &error))
        return fail(CameraError, error);
    return Done;
}

// Takes images from the session until `step` says it has enough (returns false), a signal
// arrives, the camera is gone, or no image came for 10 s. `step` runs after every wait, with
// whether an image came into `image`.
int imageLoop(OpenCamera &camera, const Options &o, Image &image, const std::function<bool(bool)> &step,
              bool mayStayIdle = false)
{
    QElapsedTimer sinceImage;
    sinceImage.start();
    if (!image.resize(camera.session))
        return fail(CameraError, QStringLiteral("camera %1: no memory for an image").arg(camera.name));
    while (!hostsignals::received()) {
        const CameraSession::Wait result = camera.session.nextFrame(image.bytes.get(), image.size, kWaitSliceMs);
        const bool gone = camera.reportEvents(o.reconnect);
        if (result == CameraSession::Wait::Resized) {
            if (!image.resize(camera.session))
                return fail(CameraError, QStringLiteral("camera %1: no memory for an image").arg(camera.name));
            continue;
        }
        if (!camera.closedByPlugin.isEmpty())
            return finish(CameraError);
        if (gone || result == CameraSession::Wait::Ended)
            return CameraGone;
        const bool fresh = result == CameraSession::Wait::Frame;
        if (fresh || camera.session.recovering())
            sinceImage.restart();
        else if (!mayStayIdle && sinceImage.elapsed() > kNoImageMs)
            return fail(CameraError, QStringLiteral("camera %1: no image for 10 s%2")
                                         .arg(camera.name, triggerMode(o) ? QStringLiteral("; ") + kTriggerNote
                                                                          : QString()));
        if (!step(fresh))
            break;
    }
    return Done;
}

} // namespace

namespace {

// How many numbers a grab tries for one image when the names are taken by another writer.
constexpr int kNameTries = 1000;

// Image file names from a pattern: # is the number, 4 digits at least; the format's extension
// is added unless the pattern ends with an image extension (the one that chose the format).
class ImageNames
{
public:
    ImageNames() = default;
    ImageNames(const QString &pattern, const QString &extension)
    {
        const bool hasExtension = pattern.contains('.') && imagefile::isFormatName(pattern.section('.', -1));
        const QString withExtension = hasExtension ? pattern : pattern + '.' + extension;
        before_ = withExtension.section('#', 0, 0);
        after_ = withExtension.section('#', 1);
    }
    QString name(int number) const { return before_ + QStringLiteral("%1").arg(number, 4, 10, QChar('0')) + after_; }
    // The number after the highest one that names a file in `dir`.
    int nextFree(const QDir &dir) const
    {
        const QRegularExpression taken(
            QStringLiteral("^%1([0-9]{1,9})%2$")
                .arg(QRegularExpression::escape(before_), QRegularExpression::escape(after_)));
        int highest = 0;
        for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
            const QRegularExpressionMatch m = taken.match(entry);
            if (m.hasMatch())
                highest = qMax(highest, m.captured(1).toInt());
        }
        return highest < 999999999 ? highest + 1 : highest;
    }

private:
    QString before_, after_;
};

} // namespace

int runList(const CameraPlugin &plugin, const Options &o)
{
    // "WIDTHxHEIGHT" of a camera opened for a moment, or empty when it does not open.
    const auto imageSize = [&o](const _cameraInfo &record) {
        QSize size;
        QString ignored;
        return CameraSession::probeSize(o.plugin, record, &size, &ignored)
                   ? QStringLiteral("%1x%2").arg(size.width()).arg(size.height())
                   : QString();
    };
    const QVector<_cameraInfo> cameras = discover(plugin);
    const int count = plugin.sdkCameraCount();
    const int readdressed = hostmessages::countedPluginLines();
    // The interface tells a host each camera's index, name and plug-in, not how it is attached;
    // --details opens each camera for its image size.
    QVector<QString> sizes(cameras.size());
    if (o.details) {
        err() << "camhost: opening each camera briefly for its image size" << Qt::endl;
        for (int i = 0; i < cameras.size(); ++i)
            sizes[i] = imageSize(cameras.at(i));
    }
    if (o.json) {
        QJsonArray list;
        for (int i = 0; i < cameras.size(); ++i) {
            const _cameraInfo &c = cameras.at(i);
            QJsonObject camera{{"index", c.index}, {"name", nameOf(c)}, {"iid", c.iid}};
            if (o.details)
                camera["size"] = sizes.at(i).isEmpty() ? QJsonValue() : QJsonValue(sizes.at(i));
            list << camera;
        }
        out() << QJsonDocument(QJsonObject{{"cameras", list}, {"sdkCount", count}, {"discoveryLimit", 8},
                                           {"newAddresses", readdressed}})
                     .toJson(QJsonDocument::Indented);
    } else {
        // One plug-in finds every camera: its identifier is said once, below the rows.
        QStringList iids;
        for (const _cameraInfo &c : cameras)
            if (!iids.contains(c.iid))
                iids << c.iid;
        const bool iidPerRow = iids.size() > 1;
        int width = 4;
        for (const _cameraInfo &c : cameras)
            width = qMax(width, printable(nameOf(c)).size());
        const auto row = [&](const QString &index, const QString &name, const QString &size, const QString &iid) {
            QString line = index.leftJustified(7) + name.leftJustified(width + 2);
            if (o.details)
                line += size.leftJustified(13);
            if (iidPerRow)
                line += iid;
            out() << line.trimmed() << Qt::endl;
        };
        row("index", "name", "image size", "plug-in");
        for (int i = 0; i < cameras.size(); ++i) {
            const _cameraInfo &c = cameras.at(i);
            row(QString::number(c.index), printable(nameOf(c)),
                sizes.at(i).isEmpty() ? QStringLiteral("(no open)") : sizes.at(i), c.iid);
        }
        if (iids.size() == 1)
            out() << "plug-in: " << iids.first() << Qt::endl;
        out() << "cameras reported by the SDK: " << count << Qt::endl;
        if (count > cameras.size())
            out() << "discovery hands out at most 8 cameras; the others are not listed and cannot be opened" << Qt::endl;
        if (readdressed > 0)
            out() << "network cameras given a new address by this discovery: " << readdressed
                  << " (they keep it; the plug-in's log does not say which)" << Qt::endl;
    }
    if (cameras.isEmpty() && o.simulator)
        err() << "camhost: no cameras found: the simulator's scenario (DVP_SIM_CONFIG) lists none" << Qt::endl;
    else if (cameras.isEmpty())
        err() << "camhost: no cameras found: check their cables and power, and that network cameras share a "
                 "network with this machine; --simulator lists simulated cameras" << Qt::endl;
    return finish(Done);
}

int runGrab(const CameraPlugin &plugin, const Options &o)
{
    // The output is checked before the camera is touched, so that a mistake costs nothing.
    const QDir outDir(o.hasOut ? o.out : QStringLiteral("."));
    QString cannot;
    if (!outDir.exists() && !wholefile::makeDirectories(outDir.path(), &cannot))
        return fail(OutputError, cannot);
    if (!QFileInfo(outDir.path()).isWritable())
        return fail(OutputError, QStringLiteral("the output directory %1 is not writable").arg(outDir.path()));

    imagefile::Format format = imagefile::Format::Png;
    imagefile::formatNamed(o.format, o.color, &format);
    std::unique_ptr<OpenCamera> camera;
    ImageNames names;
    {
        _cameraInfo record;
        if (const int code = findRecord(plugin, o, &record))
            return code;
        // Names come from the camera's name, which its owner sets on the device: only a safe
        // form of it goes into a file name, so every file stays inside the output directory.
        names = ImageNames(o.name.isEmpty() ? QStringLiteral("%1-%2-#").arg(safename::component(nameOf(record)),
                                                                          o.color ? "color" : "mono")
                                            : o.name,
                           imagefile::extension(format));
        // With --overwrite the numbers start at 1 and what stands there must be replaceable;
        // without it they go on after the highest one there.
        if (o.overwrite) {
            for (int i = 1; i <= o.frames; ++i) {
                QString why;
                if (!outputPossible(outDir.absoluteFilePath(names.name(i)), true, &why))
                    return fail(OutputError, why);
            }
        }
        camera = std::make_unique<OpenCamera>(record);
        QString error;
        if (!camera->open(o, &error))
            return fail(CameraError, error);
    }
    int number = o.overwrite ? 1 : names.nextFree(outDir);
    if (triggerMode(o))
        err() << "camhost: " << kTriggerNote << Qt::endl;

    int saved = 0;
    // The sizes saved, in the order they came, with how many of each: a camera that came back at
    // another size gives images of both.
    std::vector<std::pair<QSize, int>> sizes;
    const qint64 publishedBefore = camera->session.counts().published; // counted from here
    int exitCode = Done;
    QElapsedTimer clock;
    clock.start();
    Image image;
    const int loopCode = imageLoop(*camera, o, image, [&](bool fresh) {
        if (!fresh)
            return true;
        const QByteArray encoded = imagefile::encode(image.image, format);
        if (encoded.isEmpty()) {
            exitCode = fail(CameraError, QStringLiteral("camera %1: no memory to encode an image of %2x%3")
                                             .arg(camera->name).arg(image.image.width()).arg(image.image.height()));
            return false;
        }
        // A name taken meanwhile, by another writer, moves on to the next number; the write
        // itself never replaces anything without --overwrite.
        QString file, error;
        const auto existing = o.overwrite ? wholefile::Existing::Replace : wholefile::Existing::Keep;
        bool written = false;
        for (int tries = 0; tries < kNameTries && !written; ++tries) {
            file = outDir.absoluteFilePath(names.name(number++));
            written = wholefile::write(file, encoded, existing, &error);
            if (!written && (o.overwrite || !wholefile::occupied(file)))
                break;
        }
        if (!written) {
            exitCode = fail(OutputError, error);
            return false;
        }
        ++saved;
        if (sizes.empty() || sizes.back().first != image.image.size())
            sizes.emplace_back(image.image.size(), 0);
        ++sizes.back().second;
        const qint64 published = camera->session.counts().published - publishedBefore;
        if (o.json)
            jsonLine({{"file", file}, {"image", saved}, {"of", o.frames}, {"t", clock.elapsed() / 1000.0},
                      {"published", published}, {"missed", qMax<qint64>(0, published - saved)}});
        else
            out() << "[" << saved << "/" << o.frames << "] " << printable(file) << Qt::endl;
        return saved < o.frames;
    });
    if (exitCode == Done)
        exitCode = loopCode;
    const double elapsed = clock.elapsed() / 1000.0;
    camera->session.close();
    const QSize size = camera->session.size();
    // A size that came back after another is counted with its first run.
    std::vector<std::pair<QSize, int>> each;
    for (const auto &run : sizes) {
        auto same = std::find_if(each.begin(), each.end(), [&](const auto &e) { return e.first == run.first; });
        if (same == each.end())
            each.push_back(run);
        else
            same->second += run.second;
    }
    const auto text = [](QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
    if (o.json) {
        QJsonArray bySize;
        for (const auto &e : each)
            bySize.append(QJsonObject{{"width", e.first.width()}, {"height", e.first.height()}, {"saved", e.second}});
        jsonLine({{"summary", QJsonObject{{"saved", saved}, {"frames", o.frames}, {"width", size.width()},
                                          {"height", size.height()}, {"sizes", bySize},
                                          {"camera", camera->session.cameraName()},
                                          {"format", imagefile::extension(format)}, {"seconds", elapsed}}}});
    } else {
        QString ofSizes = QStringLiteral(" of ") + text(each.size() == 1 ? each.front().first : size);
        if (each.size() > 1) {
            QStringList parts;
            for (const auto &e : each)
                parts << QStringLiteral("%1 of %2").arg(e.second).arg(text(e.first));
            ofSizes = QStringLiteral(": ") + parts.join(QStringLiteral(", "));
        }
        out() << "saved " << saved << " of " << o.frames << " image(s)" << ofSizes << " from " << camera->name
              << " in " << QString::number(elapsed, 'f', 1) << " s" << Qt::endl;
    }
    if (exitCode == Done && saved < o.frames && !hostsignals::received())
        exitCode = CameraError;
    return finish(exitCode);
}

int runStream(const CameraPlugin &plugin, const Options &o)
{
    std::unique_ptr<OpenCamera> camera;
    if (const int code = openCamera(plugin, o, &camera))
        return code;
    if (!camera)
        return finish(Done);
    CameraSession &session = camera->session;
    err() << "camhost: the plug-in's grab loop delivers at most about 20 images a second, whatever the camera's "
             "own rate" << Qt::endl;
    if (triggerMode(o))
        err() << "camhost: " << kTriggerNote << Qt::endl;

    const qint64 publishedBefore = session.counts().published;
    qint64 published = 0, fetched = 0, bytes = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastReport = 0, fetchedAtReport = 0, bytesAtReport = 0, publishedAtReport = 0;
    Image image;
    const int exitCode = imageLoop(*camera, o, image, [&](bool fresh) {
        published = session.counts().published - publishedBefore;
        const qint64 now = clock.elapsed();
        if (fresh) {
            ++fetched;
            bytes += image.size;
            if (o.json)
                jsonLine({{"frame", fetched}, {"t", now / 1000.0}, {"published", published},
                          {"missed", qMax<qint64>(0, published - fetched)}});
        }
        if (now - lastReport >= 1000) {
            const int second = int(published - publishedAtReport);
            publishedAtReport = published;
            const double mbps = (bytes - bytesAtReport) / 1e6 / ((now - lastReport) / 1000.0);
            const qint64 fetchedNow = fetched - fetchedAtReport;
            const qint64 missedNow = qMax<qint64>(0, second - fetchedNow);
            if (o.json)
                jsonLine({{"t", now / 1000.0}, {"fps", second}, {"fetched", fetchedNow}, {"missed", missedNow},
                          {"megabytesPerSecond", mbps}, {"reconnecting", session.recovering()}});
            else
                out() << QString::asprintf("[%6.1f s] %3d fps | fetched %4lld | missed %4lld | %7.2f MB/s%s",
                                           now / 1000.0, second, fetchedNow, missedNow, mbps,
                                           session.recovering() ? " | reconnecting" : "")
                      << Qt::endl;
            lastReport = now;
            fetchedAtReport = fetched;
            bytesAtReport = bytes;
        }
        return !((o.seconds > 0 && now >= o.seconds * 1000) || (o.hasFrames && fetched >= o.frames));
    }, triggerMode(o));
    const double elapsed = clock.elapsed() / 1000.0;
    session.close();
    published = session.counts().published - publishedBefore; // the images since the last status line
    const int losses = session.counts().losses;
    if (o.json)
        jsonLine({{"summary", QJsonObject{{"camera", session.cameraName()}, {"framesPublished", published},
                                          {"framesFetched", fetched},
                                          {"framesMissed", qMax<qint64>(0, published - fetched)},
                                          {"seconds", elapsed}, {"megabytesFetched", bytes / 1e6},
                                          {"losses", losses}}}});
    else
        out() << "camera = " << camera->name << Qt::endl
              << "frames_published = " << published << Qt::endl
              << "frames_fetched = " << fetched << Qt::endl
              << "frames_missed = " << qMax<qint64>(0, published - fetched) << Qt::endl
              << "seconds = " << QString::number(elapsed, 'f', 1) << Qt::endl
              << "megabytes_fetched = " << QString::number(bytes / 1e6, 'f', 2) << Qt::endl
              << "losses = " << losses << Qt::endl;
    return finish(exitCode);
}

int runDefaults(const CameraPlugin &plugin, const Options &o)
{
    // Everything that can be checked is checked before the camera is reset.
    const bool toFile = o.hasOut && o.out != QLatin1String("-");
    if (toFile) {
        QString why;
        if (!outputPossible(o.out, o.overwrite, &why))
            return fail(OutputError, why);
        const QFileInfo directory(QFileInfo(o.out).absolutePath());
        QString cannot;
        if (!directory.isDir() && !wholefile::makeDirectories(directory.filePath(), &cannot))
            return fail(OutputError, QStringLiteral("cannot write %1: %2").arg(o.out, cannot));
        if (!QFileInfo(directory.filePath()).isWritable())
            return fail(OutputError, QStringLiteral("cannot write %1: the directory %2 is not writable")
                                         .arg(o.out, directory.filePath()));
    }
    std::unique_ptr<OpenCamera> camera;
    if (const int code = openCamera(plugin, o, &camera))
        return code;
    if (!camera)
        return finish(Done);
    QStringList outOfScale;
    const QJsonObject values = camera->session.restoreDefaults(o.settings.restore, &outOfScale);
    camera->session.close();
    camera->reportEvents(o.reconnect);
    if (!camera->closedByPlugin.isEmpty())
        return finish(CameraError); // said with the events
    // A value the host scale cannot hold would make a file that --settings refuses: it is said
    // and left out.
    for (const QString &problem : outOfScale)
        err() << "camhost: " << printable(problem) << "; left out of the output, so that it loads back with --settings"
              << Qt::endl;
    const QByteArray text = QJsonDocument(values).toJson(QJsonDocument::Indented);
    if (!toFile) {
        out() << text;
        return finish(Done);
    }
    QString error;
    const auto existing = o.overwrite ? wholefile::Existing::Replace : wholefile::Existing::Keep;
    if (!wholefile::write(o.out, text, existing, &error))
        return fail(OutputError, error);
    out() << "wrote " << printable(o.out) << Qt::endl;
    return finish(Done);
}

int runCheck(const CameraPlugin &plugin, const Options &o)
{
    conformance::Options options;
    // The camera is chosen as every command chooses it: no such camera, or one that cannot be
    // told apart, ends the run with exit 3.
    int choiceCode = Done;
    options.choose = [&](const QVector<_cameraInfo> &cameras, _cameraInfo *record) {
        choiceCode = selectCamera(cameras, o, record);
        return choiceCode == Done;
    };
    if (o.seconds > 0)
        options.seconds = o.seconds;
    if (o.interactive) {
        // End of input means nobody is there to unplug the camera: the case is skipped.
        // A signal at the prompt ends the run as anywhere else, so standard input is read
        // between looks at the signals.
        options.prompt = [](const QString &text) {
            err() << "camhost check: " << text << " Press Enter when done." << Qt::endl;
            for (;;) {
                pollfd in{STDIN_FILENO, POLLIN, 0};
                const int ready = ::poll(&in, 1, kWaitSliceMs);
                if (hostsignals::received())
                    return false;
                if (ready < 0 && errno != EINTR)
                    return false;
                if (ready <= 0)
                    continue;
                char c = 0;
                const ssize_t n = ::read(STDIN_FILENO, &c, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false; // end of input: nobody there
                if (c == '\n')
                    return true;
            }
        };
        options.countdown = [](const QString &text) { err() << "camhost check: " << text << Qt::endl; };
    }
    // camhost's own discovery, which a signal ends at once.
    options.discover = [&plugin] { return discover(plugin); };
    err() << "camhost: checking (discovery may give network cameras addresses first)..." << Qt::endl;
    // The table grows a row as each case finishes; INT, TERM or HUP end the run at once, after
    // the rows so far (the exit code then says which signal).
    const int width = conformance::longestCaseName();
    bool headed = false;
    options.stop = [] { return hostsignals::received() != 0; };
    if (!o.json) {
        options.onResult = [&](const conformance::Result &r) {
            if (!headed)
                out() << qSetFieldWidth(width + 2) << Qt::left << "case" << qSetFieldWidth(8) << "result"
                      << qSetFieldWidth(0) << "reason" << Qt::endl;
            headed = true;
            out() << qSetFieldWidth(width + 2) << Qt::left << r.name << qSetFieldWidth(8)
                  << conformance::statusText(r.status) << qSetFieldWidth(0) << printable(r.reason) << Qt::endl;
        };
    }
    const QList<conformance::Result> results = conformance::run(plugin, options);
    if (choiceCode != Done)
        return finish(choiceCode);
    bool failed = false;
    for (const conformance::Result &r : results)
        failed = failed || r.status == conformance::Status::Fail;
    if (o.json) {
        QJsonArray cases;
        for (const conformance::Result &r : results)
            cases << QJsonObject{{"case", r.name}, {"status", conformance::statusText(r.status)}, {"reason", r.reason}};
        out() << QJsonDocument(QJsonObject{{"cases", cases}, {"passed", !failed}, {"interrupted", hostsignals::received() != 0}})
                     .toJson(QJsonDocument::Indented);
    }
    return finish(failed ? CheckFailed : Done);
}
