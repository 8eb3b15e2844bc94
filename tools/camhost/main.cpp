// camhost: a command-line host for camera plug-ins. It loads the plug-in with QPluginLoader and
// drives it through CameraInterface alone: list cameras, grab images to PNG, stream with a status
// line a second, restore defaults, and come back from a lost camera.
//
// Exit codes: 0 done, 1 bad usage, 2 plug-in not loadable, 3 unknown camera, 4 camera failed to
// open, start or deliver, 5 settings file unreadable or not JSON, 6 output not writable or
// already there, 7 camera lost and not recovered.
#include "cameraplugin.h"
#include "camerasession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

enum ExitCode { Done = 0, Usage = 1, PluginError = 2, UnknownCamera = 3, CameraError = 4,
                SettingsError = 5, OutputError = 6, CameraGone = 7 };

QTextStream out(stdout);
QTextStream err(stderr);

int fail(ExitCode code, const QString &message)
{
    err << "camhost: " << message << Qt::endl;
    return code;
}

// Ctrl-C and TERM end the main loop cleanly through a self-pipe.
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

bool readSettings(const QString &path, QJsonObject *settings, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("settings file %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("settings file %1: %2 at offset %3").arg(path, parse.errorString()).arg(parse.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("settings file %1: the document must be a JSON object").arg(path);
        return false;
    }
    *settings = doc.object();
    return true;
}

QVector<_cameraInfo> discover(CameraInterface *root)
{
    err << "camhost: discovering cameras (network cameras may be given addresses first; this can take a while)..."
        << Qt::endl;
    return root->FindCameras();
}

// The camera by its name or its index in the discovery list.
bool findCamera(const QVector<_cameraInfo> &cameras, const QString &wanted, _cameraInfo *found)
{
    for (const _cameraInfo &c : cameras) {
        if (QString::fromUtf8(c.name) == wanted) {
            *found = c;
            return true;
        }
    }
    bool isNumber = false;
    const int index = wanted.toInt(&isNumber);
    for (const _cameraInfo &c : cameras) {
        if (isNumber && c.index == index) {
            *found = c;
            return true;
        }
    }
    return false;
}

QString knownCameras(const QVector<_cameraInfo> &cameras)
{
    QStringList names;
    for (const _cameraInfo &c : cameras)
        names << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(c.name)).arg(c.index);
    return names.isEmpty() ? QStringLiteral("none") : names.join(", ");
}

QImage toImage(const CameraSession &s)
{
    const QImage::Format format = s.color() ? QImage::Format_RGB32 : QImage::Format_Grayscale8;
    const int bytesPerLine = s.width() * (s.color() ? 4 : 1);
    return QImage(s.image().constData(), s.width(), s.height(), bytesPerLine, format).copy();
}

int runList(CameraInterface *root, bool json)
{
    const QVector<_cameraInfo> cameras = discover(root);
    const int count = root->FindCamerasCount(true);
    if (json) {
        QJsonArray list;
        for (const _cameraInfo &c : cameras)
            list << QJsonObject{{"index", c.index}, {"name", QString::fromUtf8(c.name)}, {"iid", c.iid}};
        out << QJsonDocument(QJsonObject{{"cameras", list}, {"sdkCount", count}}).toJson(QJsonDocument::Indented);
    } else {
        out << "index  name                             plug-in" << Qt::endl;
        for (const _cameraInfo &c : cameras)
            out << qSetFieldWidth(7) << Qt::left << c.index << qSetFieldWidth(33) << QString::fromUtf8(c.name)
                << qSetFieldWidth(0) << c.iid << Qt::endl;
        out << "cameras reported by the SDK: " << count << Qt::endl;
    }
    return Done;
}

struct Totals {
    qint64 published = 0, fetched = 0, bytes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // QtGui only writes the PNG files, which needs no GUI application (one would also take
    // "-plugin" as its own option).
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("camhost");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Command-line host for camera plug-ins.\n\n"
        "Commands:\n"
        "  list                 list the cameras found by discovery\n"
        "  grab CAMERA          save new images as PNG files\n"
        "  stream CAMERA        stream and print a status line every second\n"
        "  defaults CAMERA      reset the camera and print the resulting settings\n"
        "CAMERA is a name or an index from 'list'.\n\n"
        "Exit codes: 0 done, 1 usage, 2 plug-in not loadable, 3 unknown camera, 4 camera failed,\n"
        "5 bad settings file, 6 output not writable, 7 camera lost and not recovered.");
    parser.addHelpOption();
    parser.addPositionalArgument("command", "list, grab, stream or defaults");
    parser.addPositionalArgument("camera", "camera name or index", "[camera]");
    const QCommandLineOption pluginOpt("plugin", "Plug-in file (default: the one beside camhost).", "path");
    const QCommandLineOption jsonOpt("json", "list: print JSON.");
    const QCommandLineOption colorOpt("color", "Colour images (default: monochrome).");
    const QCommandLineOption settingsOpt("settings", "Settings file applied with InitSetting.", "file");
    const QCommandLineOption framesOpt("frames", "grab: number of new images (default 1).", "n", "1");
    const QCommandLineOption outOpt("out", "grab: output directory; defaults: output file.", "path");
    const QCommandLineOption overwriteOpt("overwrite", "Replace existing output files.");
    const QCommandLineOption secondsOpt("seconds", "stream: duration (default: until Ctrl-C).", "s");
    const QCommandLineOption noReconnectOpt("no-reconnect", "Exit with code 7 when the camera is lost.");
    parser.addOptions({pluginOpt, jsonOpt, colorOpt, settingsOpt, framesOpt, outOpt, overwriteOpt, secondsOpt,
                       noReconnectOpt});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return fail(Usage, "no command given; see --help");
    const QString command = args.first();
    if (!QStringList{"list", "grab", "stream", "defaults"}.contains(command))
        return fail(Usage, QStringLiteral("unknown command '%1'; see --help").arg(command));
    if (command != "list" && args.size() < 2)
        return fail(Usage, QStringLiteral("%1 needs a camera name or index").arg(command));

    bool ok = true;
    const int frames = parser.value(framesOpt).toInt(&ok);
    if (!ok || frames < 1)
        return fail(Usage, "--frames needs a whole number of at least 1");
    double seconds = -1;
    if (parser.isSet(secondsOpt)) {
        seconds = parser.value(secondsOpt).toDouble(&ok);
        if (!ok || seconds <= 0)
            return fail(Usage, "--seconds needs a positive number");
    }

    QJsonObject settings;
    const bool hasSettings = parser.isSet(settingsOpt);
    QString error;
    if (hasSettings && !readSettings(parser.value(settingsOpt), &settings, &error))
        return fail(SettingsError, error);

    CameraPlugin plugin(parser.isSet(pluginOpt) ? parser.value(pluginOpt) : CameraPlugin::defaultPath());
    if (!plugin.root())
        return fail(PluginError, plugin.error());
    if (command == "list")
        return runList(plugin.root(), parser.isSet(jsonOpt));

    // Output is checked before the camera is touched, so that nothing is lost on a bad path.
    const bool color = parser.isSet(colorOpt);
    QDir outDir(parser.isSet(outOpt) ? parser.value(outOpt) : QStringLiteral("."));
    if (command == "grab") {
        if (!outDir.exists() && !QDir().mkpath(outDir.path()))
            return fail(OutputError, QStringLiteral("cannot create the output directory %1").arg(outDir.path()));
        if (!QFileInfo(outDir.path()).isWritable())
            return fail(OutputError, QStringLiteral("the output directory %1 is not writable").arg(outDir.path()));
    }

    const QVector<_cameraInfo> cameras = discover(plugin.root());
    _cameraInfo record;
    if (!findCamera(cameras, args.at(1), &record))
        return fail(UnknownCamera, QStringLiteral("no camera '%1'; known cameras: %2").arg(args.at(1), knownCameras(cameras)));
    const QString cameraName = QString::fromUtf8(record.name);

    QStringList targets;
    if (command == "grab") {
        for (int i = 1; i <= frames; ++i) {
            const QString file = outDir.absoluteFilePath(
                QStringLiteral("%1-%2-%3.png").arg(cameraName, color ? "color" : "mono").arg(i, 4, 10, QChar('0')));
            if (QFileInfo::exists(file) && !parser.isSet(overwriteOpt))
                return fail(OutputError, QStringLiteral("%1 exists; use --overwrite to replace it").arg(file));
            targets << file;
        }
    }
    if (command == "defaults" && parser.isSet(outOpt) && QFileInfo::exists(parser.value(outOpt))
        && !parser.isSet(overwriteOpt))
        return fail(OutputError, QStringLiteral("%1 exists; use --overwrite to replace it").arg(parser.value(outOpt)));

    const bool reconnect = !parser.isSet(noReconnectOpt);
    CameraSession session(plugin.root(), record, color, reconnect);
    if (hasSettings)
        session.setSettings(settings);
    QObject::connect(&session, &CameraSession::lost, [&] { out << "camera " << cameraName << " lost" << Qt::endl; });
    QObject::connect(&session, &CameraSession::reconnectAttempt, [&](int attempt, int of) {
        out << "camera " << cameraName << ": reconnect attempt " << attempt << " of " << of << Qt::endl;
    });
    QObject::connect(&session, &CameraSession::recovered, [&](int attempts) {
        out << "camera " << cameraName << " is back after " << attempts << " attempt(s)" << Qt::endl;
    });
    if (!session.open(&error))
        return fail(CameraError, error);

    if (command == "defaults") {
        session.camera()->RestoreDefaultSettings(settings, 0);
        const QByteArray text = QJsonDocument(settings).toJson(QJsonDocument::Indented);
        if (parser.isSet(outOpt)) {
            QFile file(parser.value(outOpt));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
                return fail(OutputError, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
            out << "wrote " << file.fileName() << Qt::endl;
        } else {
            out << text;
        }
        return Done;
    }

    if (::pipe(g_signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    QSocketNotifier interrupt(g_signalPipe[0], QSocketNotifier::Read);
    int exitCode = Done;
    bool interrupted = false;
    QObject::connect(&interrupt, &QSocketNotifier::activated, &app, [&] {
        interrupted = true;
        app.quit();
    });
    QObject::connect(&session, &CameraSession::gone, &app, [&] {
        if (reconnect)
            out << "camera " << cameraName << ": gave up after " << CameraSession::kRestartAttempts << " attempts" << Qt::endl;
        exitCode = CameraGone;
        app.quit();
    });

    Totals totals;
    int saved = 0;
    QElapsedTimer clock, sinceImage;
    clock.start();
    sinceImage.start();
    qint64 lastReport = 0, fetchedAtReport = 0, bytesAtReport = 0;
    const qint64 imageBytes = qint64(session.width()) * session.height() * (color ? 4 : 1);

    // The plug-in publishes at most 20 images a second; polling every 5 ms takes each of them.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (session.poll()) {
            sinceImage.restart();
            ++totals.fetched;
            totals.bytes += imageBytes;
            if (command == "grab") {
                const QString file = targets.at(saved);
                if (!toImage(session).save(file, "PNG")) {
                    exitCode = fail(OutputError, QStringLiteral("cannot write %1").arg(file));
                    app.quit();
                    return;
                }
                ++saved;
                out << "[" << saved << "/" << frames << "] " << file << Qt::endl;
                if (saved == frames)
                    app.quit();
            }
        } else if (!session.recovering() && sinceImage.elapsed() > 10000) {
            exitCode = fail(CameraError, QStringLiteral("camera %1: no image for 10 s").arg(cameraName));
            app.quit();
        }
        if (session.recovering())
            sinceImage.restart();
        const qint64 now = clock.elapsed();
        if (command == "stream" && now - lastReport >= 1000) {
            int published = 0;
            session.camera()->CheckFPS(published);
            totals.published += published;
            const qint64 fetched = totals.fetched - fetchedAtReport;
            const double mbps = (totals.bytes - bytesAtReport) / 1e6 / ((now - lastReport) / 1000.0);
            out << QString::asprintf("[%6.1f s] %3d fps | fetched %4lld | missed %4lld | %7.2f MB/s%s", now / 1000.0,
                                     published, fetched, qMax<qint64>(0, published - fetched), mbps,
                                     session.recovering() ? " | reconnecting" : "")
                << Qt::endl;
            lastReport = now;
            fetchedAtReport = totals.fetched;
            bytesAtReport = totals.bytes;
        }
        if (command == "stream" && seconds > 0 && now >= seconds * 1000)
            app.quit();
    });
    poll.start();
    app.exec();
    poll.stop();

    const double elapsed = clock.elapsed() / 1000.0;
    if (session.camera()) { // the frames since the last status line
        int published = 0;
        session.camera()->CheckFPS(published);
        totals.published += published;
    }
    session.close();
    if (command == "stream") {
        out << "frames_published = " << totals.published << Qt::endl
            << "frames_fetched = " << totals.fetched << Qt::endl
            << "frames_missed = " << qMax<qint64>(0, totals.published - totals.fetched) << Qt::endl
            << "seconds = " << QString::number(elapsed, 'f', 1) << Qt::endl
            << "megabytes_fetched = " << QString::number(totals.bytes / 1e6, 'f', 2) << Qt::endl
            << "losses = " << session.losses() << Qt::endl;
    } else {
        out << "saved " << saved << " of " << frames << " image(s) of " << session.width() << "x" << session.height()
            << " from " << cameraName << " in " << QString::number(elapsed, 'f', 1) << " s" << Qt::endl;
        if (exitCode == Done && saved < frames)
            exitCode = interrupted ? 130 : CameraError;
    }
    return exitCode;
}
