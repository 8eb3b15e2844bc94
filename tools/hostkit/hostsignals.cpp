// The host's signals, through a self-pipe.
#include "hostsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace hostsignals {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};

void onSignal(int signal)
{
    int none = 0;
    g_received.compare_exchange_strong(none, signal);
    const char c = char(signal);
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
}

} // namespace

void install(std::function<void(int)> arrived)
{
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    // A handler never blocks, even on a full pipe nobody reads.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    if (!arrived)
        return;
    // Detached: it waits in read() to the end of the process.
    std::thread([arrived = std::move(arrived)] {
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(g_pipe[0], &c, 1);
            if (n == 1)
                arrived(int(c));
            else if (n < 0 && errno != EINTR)
                return;
        }
    }).detach();
}

int received()
{
    return g_received.load();
}

} // namespace hostsignals
