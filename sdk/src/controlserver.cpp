// The simulator's control endpoint.
#include "controlserver.h"

#include "controlpath.h"
#include "controlrequest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace camsim {

namespace {

// Replies a client has not read yet; past this its requests wait.
constexpr size_t kMaxPendingOutput = 64 * 1024;

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// One try, without waiting: for a refusal to a connection that is closed right after.
void sendOnce(int fd, const std::string &text)
{
    const std::string line = text + "\n";
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool sameUser(int fd)
{
    struct ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
           && peer.uid == ::getuid();
}

} // namespace

void ControlServer::startOnce()
{
    static ControlServer server;
    (void)server;
}

ControlServer::ControlServer()
{
    const char *setting = std::getenv("DVP_SIM_CONTROL");
    if (setting && std::strcmp(setting, "0") == 0)
        return;
    std::string why;
    bool started = false;
    try {
        started = start(&why);
    } catch (const std::exception &e) {
        // No memory or no thread: the process runs on without an endpoint.
        why = e.what();
        if (!path_.empty() && inode_ != 0)
            ::unlink(path_.c_str());
        thread_.reset();
    }
    if (!started) {
        std::fprintf(stderr, "camsim: no control endpoint (do3think-sim cannot reach this process): %s\n",
                     why.c_str());
        closeFd(listener_);
        closeFd(wake_[0]);
        closeFd(wake_[1]);
    }
}

bool ControlServer::start(std::string *why)
{
    std::string directory;
    if (!controlpath::endpointDirectory(&directory, why))
        return false;
    owner_ = ::getpid();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket of this name that answers is another live process's, of another PID namespace:
    // the next name. One that refuses was left by a process that is gone, and is replaced (the
    // directory is this user's alone).
    for (int n = 0;; ++n) {
        path_ = controlpath::socketPath(directory, owner_, n);
        if (path_.size() >= sizeof address.sun_path) {
            *why = path_ + ": path too long for a socket";
            return false;
        }
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        struct stat there{};
        if (::lstat(path_.c_str(), &there) != 0)
            break;
        if (n == 9) {
            *why = path_ + ": the names of this pid are taken";
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool refused = probe >= 0
                             && ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
                             && errno == ECONNREFUSED;
        if (probe >= 0)
            ::close(probe);
        if (refused && S_ISSOCK(there.st_mode)) {
            ::unlink(path_.c_str());
            break;
        }
    }
    // Close-on-exec: the host's child processes (arping) do not hold the endpoint.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    // The directory is private, so the socket is made with no one else's access to begin with.
    const mode_t before = ::umask(0177);
    const int bound = ::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bindError = errno;
    ::umask(before);
    struct stat made{};
    if (bound != 0 || ::lstat(path_.c_str(), &made) != 0 || ::chmod(path_.c_str(), 0600) != 0
        || ::listen(listener_, 16) != 0) {
        *why = path_ + ": " + std::strerror(bound != 0 ? bindError : errno);
        if (bound == 0)
            ::unlink(path_.c_str());
        return false;
    }
    inode_ = made.st_ino;
    thread_ = std::make_unique<std::thread>([this] { serve(); }); // may throw: see the constructor
    return true;
}

ControlServer::~ControlServer()
{
    if (!thread_)
        return;
    if (::getpid() != owner_) {
        // A forked child that exits without exec: the thread is its parent's, and so is the socket.
        (void)thread_.release();
        return;
    }
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    thread_->join();
    thread_.reset();
    // Removed only while it is still the socket this process made.
    struct stat now{};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_ino == inode_ && S_ISSOCK(now.st_mode))
        ::unlink(path_.c_str());
    closeFd(listener_);
    closeFd(wake_[0]);
    closeFd(wake_[1]);
}

void ControlServer::serve()
{
    std::vector<pollfd> polled;
    for (;;) {
        polled.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
        const Clock::time_point now = Clock::now();
        int timeoutMs = -1;
        for (const Client &c : clients_) {
            short events = 0;
            if (!c.closing && c.out.size() < kMaxPendingOutput)
                events |= POLLIN;
            if (!c.out.empty())
                events |= POLLOUT;
            polled.push_back({c.fd, events, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  c.progress + std::chrono::milliseconds(controlpath::kIdleMs) - now).count();
            const int leftMs = int(std::clamp<int64_t>(left, 0, controlpath::kIdleMs));
            timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
        }
        const int ready = ::poll(polled.data(), polled.size(), timeoutMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (polled[0].revents)
            break;
        // The clients first: those accepted now are not in `polled`.
        std::vector<Client> kept;
        kept.reserve(clients_.size());
        for (size_t i = 0; i < clients_.size(); ++i) {
            Client &c = clients_[i];
            const short revents = ready > 0 ? polled[i + 2].revents : 0;
            bool keep = true;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                keep = readFrom(c);
            if (keep && !c.out.empty() && (revents & POLLOUT))
                keep = writeTo(c);
            if (keep && c.closing && c.out.empty())
                keep = false;
            if (keep && Clock::now() - c.progress >= std::chrono::milliseconds(controlpath::kIdleMs)) {
                if (!c.closing)
                    sendOnce(c.fd, controlrequest::refusal(
                                       "bad-request", "no complete request line for "
                                                          + std::to_string(controlpath::kIdleMs / 1000) + " s"));
                keep = false;
            }
            if (keep)
                kept.push_back(std::move(c));
            else
                ::close(c.fd);
        }
        clients_.swap(kept);
        if (ready > 0 && polled[1].revents)
            accept();
    }
    for (Client &c : clients_)
        ::close(c.fd);
    clients_.clear();
}

void ControlServer::accept()
{
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return; // EAGAIN: none left; another error: the next poll tries again
        if (!sameUser(fd)) {
            sendOnce(fd, controlrequest::refusal("refused", "only the user who runs this process may control it"));
            ::close(fd);
            continue;
        }
        if (int(clients_.size()) >= controlpath::kMaxConnections) {
            sendOnce(fd, controlrequest::refusal("busy", "this process serves "
                                                             + std::to_string(controlpath::kMaxConnections)
                                                             + " connections already; try again"));
            ::close(fd);
            continue;
        }
        Client c;
        c.fd = fd;
        c.progress = Clock::now();
        clients_.push_back(std::move(c));
    }
}

bool ControlServer::readFrom(Client &c)
{
    if (c.closing || c.out.size() >= kMaxPendingOutput)
        return true;
    char chunk[4096];
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR;
    if (got == 0) {
        // The client is done sending: a partial line left is not a request, and is dropped.
        c.in.clear();
        c.closing = true;
        return true;
    }
    c.in.append(chunk, size_t(got));
    size_t start = 0;
    for (size_t end; (end = c.in.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end + 1 - start > controlpath::kMaxRequestBytes)
            break;
        std::string request = c.in.substr(start, end - start);
        if (!request.empty() && request.back() == '\r')
            request.pop_back();
        c.out += controlrequest::answer(request) + "\n";
        c.progress = Clock::now();
    }
    c.in.erase(0, start);
    // A line that cannot end within the bound: no later byte can be told a request's start.
    const size_t newline = c.in.find('\n');
    if ((newline == std::string::npos ? c.in.size() : newline + 1) > controlpath::kMaxRequestBytes) {
        c.out += controlrequest::refusal("bad-request", "a request line is at most "
                                                            + std::to_string(controlpath::kMaxRequestBytes)
                                                            + " bytes; connection closed")
                 + "\n";
        c.in.clear();
        c.closing = true;
    }
    return true;
}

bool ControlServer::writeTo(Client &c)
{
    const ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (sent < 0)
        return errno == EAGAIN || errno == EINTR;
    c.out.erase(0, size_t(sent));
    c.progress = Clock::now();
    return true;
}

} // namespace camsim
