// Signals, printable text and checked standard output.
#include "terminal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_received = 0;

void onSignal(int signal)
{
    if (g_received == 0)
        g_received = signal;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
}

} // namespace

SignalWatcher::SignalWatcher()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        emit arrived(int(g_received));
    });
}

SignalWatcher::~SignalWatcher() = default;

int SignalWatcher::received()
{
    return int(g_received);
}

QString printable(const QString &text)
{
    QString safe;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            safe += QStringLiteral("\\x%1").arg(u, 2, 16, QChar('0'));
        else if (c == '\\')
            safe += QStringLiteral("\\\\");
        else
            safe += c;
    }
    return safe;
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool outputWritten()
{
    out().flush();
    const bool flushed = std::fflush(stdout) == 0;
    return flushed && !std::ferror(stdout) && out().status() == QTextStream::Ok;
}

namespace {
bool g_jsonErrors = false;
} // namespace

void setJsonErrors(bool on)
{
    g_jsonErrors = on;
}

int sayError(int code, const QString &message)
{
    if (g_jsonErrors)
        err() << QJsonDocument(QJsonObject{{"error", message}, {"exitCode", code}}).toJson(QJsonDocument::Compact)
              << Qt::endl;
    else
        err() << "camhost: " << printable(message) << Qt::endl;
    return code;
}
