// do3think-serve: every camera of this host over RTSP, with a read-only status page.
#include "hostmessages.h"
#include "server.h"
#include "servelog.h"
#include "serveconfig.h"

#include <gst/gst.h>
#include <glib-unix.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Reads the command line, lays it over the configuration file and runs the server on a GLib main
// loop until TERM or INT. Options holds only what was typed; loadConfig applies it both at the
// start and on a HUP, so a typed value still wins after a reload. The signal sources share one
// Loop object, whose server pointer is set only around the run of the main loop. A refused
// configuration, a finished --check and a failed start skip that run and meet the normal end at
// the same cleanup and exit code.
const char *kUsage =
    "Usage: do3think-serve [OPTION]...\n"
    "Serves every camera of this host over RTSP (H.264, and lossless RTP raw video), with a\n"
    "read-only status page, /status.json and /metrics over HTTP.\n"
    "\n"
    "  --config FILE         the JSON configuration (default /etc/do3think/serve.json; without\n"
    "                        it, every camera found is served with the defaults)\n"
    "  --simulator           serve the simulated cameras (do3think-simulator); without --config\n"
    "                        the configuration file is not read: every simulated camera, defaults\n"
    "  --sdk PATH            load this libdvp.so before the camera plug-in\n"
    "  --camera-plugin PATH  the do3think camera plug-in to use\n"
    "  --address ADDRESS     listen on ADDRESS instead of the configuration's (127.0.0.1): an\n"
    "                        IPv4 or IPv6 address, not a host name\n"
    "  --rtsp-port N         RTSP port instead of the configuration's (8554); 0 picks a free one\n"
    "  --http-port N         HTTP port instead of the configuration's (8080); 0 picks a free one\n"
    "  --check               check the configuration and the credentials file, then exit\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Each camera is at rtsp://ADDRESS:PORT/NAME (H.264) and rtsp://ADDRESS:PORT/NAME/lossless\n"
    "(RTP raw video, RGB), NAME percent-encoded; its latest image at\n"
    "http://ADDRESS:PORT/cameras/NAME/snapshot.png. Each client that starts playing H.264 is sent\n"
    "a key frame. Signals: TERM and INT close every camera and end the server (exit 0); HUP reads\n"
    "the configuration again, adding, removing and restarting changed cameras (a settings file\n"
    "changed in place too) without touching the others; the clients of a camera removed or\n"
    "changed have their connections closed. Signals during the start (a long discovery) are\n"
    "taken once it is done. Log lines write control characters in names as \\xNN.\n"
    "\n"
    "Limits for each client: with credentials every RTSP request needs them; an RTSP connection\n"
    "sends at most 64 KiB between two answers (a body at most 16 KiB), or is closed; at most 32\n"
    "connections an address on each protocol; an idle HTTP connection is closed after 20 s; more\n"
    "than one HTTP range is answered with the whole body.\n"
    "\n"
    "The configuration is a JSON object; every key is optional: address (127.0.0.1), rtspPort\n"
    "(8554), httpPort (8080), credentials (a file of user:password lines for basic\n"
    "authentication on RTSP and HTTP, refused when others may read it, when larger than 1 MiB or\n"
    "when a line holds a NUL byte), simulator, sdk,\n"
    "cameraPlugin, defaults (the per-camera keys, for every camera), and cameras: \"all\" (every\n"
    "camera found) or a list of {camera, name, color, settings, reconnectTimeout, h264 (true,\n"
    "false or {bitrate, keyInterval, speedPreset}), lossless}; a camera listed twice is refused (it\n"
    "opens once). An unknown key or a bad value is refused with the file and the key named.\n"
    "\n"
    "Exit codes: 0 done; 1 bad usage or configuration; 2 the camera plug-in or the SDK cannot be\n"
    "loaded; 3 a port cannot be opened.\n";

struct Options {
    QString config;
    // Tells a typed --config from the preset default path: a typed file that does not exist is an
    // error, while a missing default file just means the built-in defaults.
    bool configGiven = false;
    bool simulator = false;
    QString sdk, cameraPlugin, address;
    // -1 stands for "not given", since 0 is a valid choice (a free port) and must still override
    // the configuration.
    int rtspPort = -1, httpPort = -1;
    bool check = false;
};

// Returns the exit code for bad usage, so that main can print and leave in one return statement.
int usageError(const QString &text)
{
    servelog::say(text + QStringLiteral(" (see --help)"));
    return 1;
}

// Writes *out only on success, so a refused text leaves the option at -1.
bool port(const char *text, int *out)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // An empty text fails on its first character and "80x" on the leftover "x". A number too large
    // for long comes back from strtol as its limit, which the range check then refuses.
    if (!*text || *end || v < 0 || v > 65535)
        return false;
    *out = int(v);
    return true;
}

// systemd's readiness notification (Type=notify), where the service manager asks for it.
void notifySystemd(const char *state)
{
    const char *socketPath = getenv("NOTIFY_SOCKET");
    // Without the variable this does nothing, so a start from a shell needs no special case. Only
    // a path or an "@" name is taken, and it must be shorter than sun_path: the zeroed address
    // then keeps a NUL after the copy.
    if (!socketPath || (socketPath[0] != '/' && socketPath[0] != '@') || strlen(socketPath) >= sizeof(sockaddr_un::sun_path))
        return;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socketPath, strlen(socketPath));
    // A leading "@" marks Linux's abstract namespace, where the address itself begins with a NUL
    // byte instead.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = 0;
    // Measured on socketPath, because sun_path may now begin with NUL and would measure as empty.
    // An abstract name counts every byte of the length, so trailing zeros must stay out: "@abc"
    // gives the offset of sun_path plus 4.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + strlen(socketPath));
    (void)sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address), length);
    close(fd);
}

// Builds the result in a local and copies it out at the end, so a failure leaves *config as it
// was. reload depends on the same merge as the start.
bool loadConfig(const Options &o, serveconfig::Config *config, QString *error)
{
    serveconfig::Config c;
    // A typed --config is read even with --simulator. The preset path is read only without
    // --simulator and only if it exists; otherwise the configuration keeps its defaults.
    if (o.configGiven || (!o.simulator && QFile::exists(o.config))) {
        if (!serveconfig::load(o.config, &c, error))
            return false;
    }
    if (o.simulator)
        c.simulator = true;
    // Paths typed on the command line replace the file's as they stand; unlike those in the file,
    // they are not resolved against the configuration's directory here.
    if (!o.sdk.isEmpty())
        c.sdk = o.sdk;
    if (!o.cameraPlugin.isEmpty())
        c.cameraPlugin = o.cameraPlugin;
    if (!o.address.isEmpty())
        c.address = o.address;
    if (o.rtspPort >= 0)
        c.rtspPort = o.rtspPort;
    if (o.httpPort >= 0)
        c.httpPort = o.httpPort;
    *config = c;
    return true;
}

// What the signals see. Their handlers are GLib's, installed before anything slow (the SDK's
// load, a discovery that walks a subnet, the cameras' opens): a signal that comes meanwhile waits
// until the main loop runs, and is then taken as it would be later.
struct Loop {
    GMainLoop *loop;
    Server *server = nullptr; // null until started
    // Points at main's options, which outlive the loop, so that a reload can lay them over the
    // file again.
    const Options *options;
};

void reload(Loop *c)
{
    serveconfig::Config next;
    QString why;
    notifySystemd("RELOADING=1");
    // The merge runs first, and the server is asked only if it succeeded; whichever step fails
    // leaves its reason in why for the message.
    if (!loadConfig(*c->options, &next, &why) || !c->server->reload(next, &why))
        servelog::say(QStringLiteral("reload refused, the cameras stay as they were: %1").arg(why));
    else
        servelog::say(QStringLiteral("configuration read again; serving %1 cameras").arg(c->server->cameraNames().size()));
    // Sent after a refused reload too: the server goes on with its old cameras, and the service
    // manager must not be left waiting in the reloading state.
    notifySystemd("READY=1");
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    o.config = QString::fromLatin1(serveconfig::kDefaultPath);
    // Options are taken in order, and the first one that ends the program decides: "--help
    // --bogus" prints the help and returns 0, while "--bogus --help" is a usage error and returns
    // 1.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option. It returns false when the option is the last argument.
        auto value = [&](QString *out) {
            if (i + 1 >= argc)
                return false;
            *out = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        QString text;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("do3think-serve %s\n", DO3THINK_VERSION);
            return 0;
        } else if (a == "--config") {
            if (!value(&o.config))
                return usageError(QStringLiteral("--config needs a file"));
            o.configGiven = true;
        } else if (a == "--simulator") {
            o.simulator = true;
        } else if (a == "--sdk") {
            if (!value(&o.sdk))
                return usageError(QStringLiteral("--sdk needs a path"));
        } else if (a == "--camera-plugin") {
            if (!value(&o.cameraPlugin))
                return usageError(QStringLiteral("--camera-plugin needs a path"));
        } else if (a == "--address") {
            if (!value(&o.address))
                return usageError(QStringLiteral("--address needs an address"));
            // Checked here because loadConfig puts this address in after the file has been parsed,
            // past the check that parse makes.
            if (!serveconfig::isAddress(o.address))
                return usageError(QStringLiteral("--address %1: %2").arg(o.address, serveconfig::addressRule()));
        } else if (a == "--rtsp-port" || a == "--http-port") {
            if (!value(&text) || !port(text.toLatin1().constData(), a == "--rtsp-port" ? &o.rtspPort : &o.httpPort))
                return usageError(QStringLiteral("%1 needs a port from 0 to 65535").arg(QString::fromLatin1(a)));
        } else if (a == "--check") {
            o.check = true;
        } else {
            return usageError(QStringLiteral("unknown option %1").arg(QString::fromLocal8Bit(a)));
        }
    }

    // Uses GLib's default context, the one g_unix_signal_add attaches its sources to.
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    Loop context{loop, nullptr, &o};
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Loop *>(data)->loop);
        // Keeps the source installed after a signal; the g_source_remove at the end needs an id
        // that is still there.
        return G_SOURCE_CONTINUE;
    };
    guint signalSources[] = {
        g_unix_signal_add(SIGTERM, quit, &context),
        g_unix_signal_add(SIGINT, quit, &context),
        g_unix_signal_add(SIGHUP,
                          [](gpointer data) -> gboolean {
                              auto *c = static_cast<Loop *>(data);
                              // Outside the run of the main loop there is no server to reload.
                              if (c->server)
                                  reload(c);
                              return G_SOURCE_CONTINUE;
                          },
                          &context),
    };

    int code = 0;
    serveconfig::Config config;
    QString error;
    if (!loadConfig(o, &config, &error)) {
        servelog::say(error);
        code = 1;
    } else if (o.check) {
        QVector<Credential> credentials;
        // The list is read only to find its errors and is then dropped. An empty path means that
        // no file is configured, so there is nothing to check.
        if (!config.credentials.isEmpty() && !credentials::load(config.credentials, &credentials, &error)) {
            servelog::say(error);
            code = 1;
        } else {
            std::printf("do3think-serve: %s is good\n",
                        config.path.isEmpty() ? "the default configuration"
                                              : hostmessages::printable(config.path).toUtf8().constData());
        }
    } else {
        // For the paths beside the program (the camera plug-in, the simulator); its event loop is
        // never run: GLib's main loop is the server's.
        QCoreApplication application(argc, argv);
        gst_init(nullptr, nullptr);
        // Declared after the application, so it is destroyed first.
        Server server;
        if (!server.start(config, &error)) {
            servelog::say(error);
            // The exit code is chosen from the wording of the error, so a reworded message can
            // change it: a text beginning "cannot listen" gives 3, another that holds
            // "credentials" gives 1, and the rest give 2.
            code = error.startsWith(QLatin1String("cannot listen")) ? 3 : error.contains(QLatin1String("credentials")) ? 1 : 2;
        } else {
            // A URL needs brackets around an IPv6 address, to part its colons from the port's: ::1
            // becomes [::1].
            const QString host = config.address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(config.address) : config.address;
            // The ports are asked of the server, as the configuration may hold 0 for a free one.
            servelog::say(stdout, QStringLiteral("RTSP on rtsp://%1:%2/, status on http://%1:%3/")
                                      .arg(host, QString::number(server.rtspPort()), QString::number(server.httpPort())));
            for (const QString &name : server.cameraNames())
                servelog::say(stdout, QStringLiteral("camera %1 at %2").arg(name, server.rtspUrl(name, Encoding::H264)));
            // Into a pipe or a file stdout is buffered by blocks, and these lines could otherwise
            // wait there for as long as the loop runs.
            std::fflush(stdout);
            notifySystemd("READY=1");
            // A HUP that came during the start is taken now (the file may have changed since it
            // was read); a TERM or INT ends the loop as soon as it runs.
            context.server = &server;
            g_main_loop_run(loop);
            // Cleared before the stop, since the server ends with this block while the signal
            // sources, which still point at context, stay until the cleanup below.
            context.server = nullptr;
            notifySystemd("STOPPING=1");
            servelog::say(QStringLiteral("closing the cameras"));
            server.stop();
        }
    }
    for (guint id : signalSources)
        g_source_remove(id);
    g_main_loop_unref(loop);
    return code;
}
