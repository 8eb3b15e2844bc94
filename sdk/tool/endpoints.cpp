// do3think-sim's side of the simulator's control endpoints.
#include "endpoints.h"

#include "controlpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace endpoints {

namespace {

// A process that has not answered in this time is taken as not answering (stopped, or stuck).
constexpr int kAnswerMs = 3000;

// Closes the socket on each of request()'s many return paths; a negative descriptor, from a failed
// socket(), is left alone.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Refused is kept apart from Failed because it alone lets survey() remove the socket file: nobody
// listens there any more, whereas a failed exchange may come from a process that is merely stopped
// or busy.
enum class Outcome { Answered, Refused, Failed };

// The answer, and the pid of the process that answered as this process's namespace sees it.
Outcome request(const QString &socket, const QJsonObject &request, QJsonObject *answer, QString *why,
                pid_t *peerPid = nullptr)
{
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too, so a path exactly as long as sun_path is rejected; the
    // copy below includes that null.
    if (size_t(path.size()) >= sizeof address.sun_path) {
        *why = QStringLiteral("%1: path too long for a socket").arg(socket);
        return Outcome::Failed;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    // Non-blocking, so that no call can hang on a stuck process; waiting is left to poll(), which
    // knows the time remaining.
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0) {
        *why = QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return Outcome::Failed;
    }
    if (::connect(s.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Saved at once, because building the message may change errno before it is compared
        // below.
        const int error = errno;
        *why = QString::fromLocal8Bit(std::strerror(error));
        return error == ECONNREFUSED ? Outcome::Refused : Outcome::Failed;
    }
    // The endpoint must be one of this user's processes, whatever the file says.
    struct ucred peer{};
    socklen_t size = sizeof peer;
    // Checked before anything is sent, so a process of another user never sees the request.
    if (::getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        *why = QStringLiteral("the endpoint belongs to another user");
        return Outcome::Failed;
    }
    // Set before the exchange, so the caller may receive a pid even when the request then fails.
    if (peerPid)
        *peerPid = peer.pid;
    // The protocol is one line each way. Compact JSON contains no raw newline, so the one appended
    // here marks the end of the request.
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    // One deadline covers sending and receiving together; a process that answers in small pieces
    // does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    qint64 sent = 0;
    QByteArray received;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            *why = QStringLiteral("no answer within %1 s").arg(kAnswerMs / 1000);
            return Outcome::Failed;
        }
        // Waits for room to write until the whole line is out, and only then for input.
        pollfd p{s.fd, short(sent < line.size() ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno != EINTR) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return Outcome::Failed;
        }
        // A timeout or an interrupting signal goes back to the top, where the deadline decides
        // whether to go on.
        if (ready <= 0)
            continue;
        if (sent < line.size()) {
            // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that
            // would end this process. A short send is normal; the rest goes out in later rounds.
            const ssize_t n = ::send(s.fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                *why = QString::fromLocal8Bit(std::strerror(errno));
                return Outcome::Failed;
            }
            sent += std::max<ssize_t>(n, 0);
            continue;
        }
        char chunk[65536];
        const ssize_t n = ::recv(s.fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means the peer closed its end; whatever arrived without a newline is discarded as
        // incomplete.
        if (n <= 0) {
            *why = QStringLiteral("the process closed the connection without an answer");
            return Outcome::Failed;
        }
        received.append(chunk, int(n));
        // The answer may come in many chunks and is parsed only once its newline is there; bytes
        // after the newline are ignored.
        const int newline = received.indexOf('\n');
        if (newline >= 0) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(received.left(newline), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                *why = QStringLiteral("an answer that is not a JSON object");
                return Outcome::Failed;
            }
            *answer = document.object();
            return Outcome::Answered;
        }
        // Bounds the memory a peer can make this process use by sending without ever ending the
        // line.
        if (received.size() > (16 << 20)) {
            *why = QStringLiteral("an answer of more than 16 MiB");
            return Outcome::Failed;
        }
    }
}

// Removes an endpoint that refuses connections, when it is this user's socket: its process is gone.
bool removeStale(const QString &socket)
{
    struct stat st{};
    const QByteArray path = QFile::encodeName(socket);
    // lstat() does not follow links, so a symbolic link is judged as itself and fails the socket
    // test. False also when the file has already gone or cannot be unlinked.
    return ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()
           && ::unlink(path.constData()) == 0;
}

} // namespace

// True means only that a JSON object came back; the process may still have declined, which the
// caller reads from the answer's "ok". On false, `why` holds the reason.
bool ask(const QString &socket, const QJsonObject &question, QJsonObject *answer, QString *why)
{
    return request(socket, question, answer, why) == Outcome::Answered;
}

// Asks every endpoint found in the usable candidate directories for its camera list and gathers
// those that answer, ordered by pid. Problems become notes rather than ending the survey, and
// endpoints whose process is gone are removed on the way. With a positive onlyPid just that
// process is returned, though the others are still asked and may add notes.
Survey survey(pid_t onlyPid)
{
    Survey result;
    QStringList seen;
    for (const std::string &candidate : camsim::controlpath::candidates()) {
        std::string why;
        const QString directory = QString::fromStdString(candidate);
        if (!camsim::controlpath::usableDirectory(candidate, false, &why)) {
            // A candidate that simply does not exist is passed over without a note. exists()
            // follows links, so a dangling link needs the second test to be reported.
            if (QFileInfo::exists(directory) || QFileInfo(directory).isSymLink())
                result.notes << QStringLiteral("skipped %1").arg(QString::fromStdString(why));
            continue;
        }
        result.directories << directory;
        // Qt lists sockets as system files, so without QDir::System none would be found.
        for (const QString &name : QDir(directory).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            const pid_t pid = camsim::controlpath::pidOfSocketName(QFile::encodeName(name).toStdString());
            if (pid <= 0)
                continue;
            const QString socket = directory + '/' + name;
            QJsonObject answer;
            QString why;
            pid_t peer = 0;
            switch (request(socket, QJsonObject{{"request", "list"}}, &answer, &why, &peer)) {
            case Outcome::Refused:
                if (removeStale(socket))
                    result.notes << QStringLiteral("process %1 is gone: removed its endpoint %2").arg(pid).arg(socket);
                else
                    result.notes << QStringLiteral("process %1 does not answer (%2)").arg(pid).arg(why);
                continue;
            case Outcome::Failed:
                result.notes << QStringLiteral("process %1 does not answer (%2)").arg(pid).arg(why);
                continue;
            case Outcome::Answered:
                break;
            }
            // The pid as this process sees it, which the file's name is not for a process of
            // another PID namespace (0: one this namespace cannot see).
            const pid_t seenPid = peer > 0 ? peer : pid;
            // Can only be tested after the exchange, since the file name may carry another number:
            // a process that is 7 in its own namespace may be 4211 here, and 4211 is what onlyPid
            // must match.
            if (onlyPid > 0 && seenPid != onlyPid)
                continue;
            if (!answer.value("ok").toBool()) {
                result.notes << QStringLiteral("process %1 refused its list: %2").arg(pid).arg(answer.value("error").toString());
                continue;
            }
            // A process reached through more than one endpoint is listed once, with the first that
            // gave its list. Because refusals are dropped earlier, they do not hide a later good
            // answer.
            if (seen.contains(QString::number(seenPid)))
                continue;
            seen << QString::number(seenPid);
            Process p;
            p.pid = seenPid;
            p.program = answer.value("program").toString();
            p.socket = socket;
            p.cameras = answer.value("cameras").toArray();
            result.processes.push_back(p);
        }
    }
    std::sort(result.processes.begin(), result.processes.end(),
              [](const Process &a, const Process &b) { return a.pid < b.pid; });
    return result;
}

// The first camera of exactly that name, or an empty object when the process has none.
QJsonObject camera(const Process &process, const QString &name)
{
    for (const QJsonValue &c : process.cameras) {
        if (c.toObject().value("name").toString() == name)
            return c.toObject();
    }
    return QJsonObject();
}

} // namespace endpoints
