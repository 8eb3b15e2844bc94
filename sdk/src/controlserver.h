// The simulator's control endpoint: a Unix stream socket of this process in the user's private
// directory (controlpath.h), served by a thread of its own, through which do3think-sim unplugs,
// replugs and triggers this process's simulated cameras while its host runs.
#ifndef CAMSIM_CONTROLSERVER_H
#define CAMSIM_CONTROLSERVER_H

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace camsim {

class ControlServer
{
public:
    // Starts this process's endpoint, once: unless DVP_SIM_CONTROL=0, or when no private
    // directory can be had, which one line on standard error says. It ends, joined and its
    // socket removed, when the process exits or the library is unloaded.
    static void startOnce();

    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd = -1;
        std::string in, out;
        Clock::time_point progress; // the last complete request or written reply
        bool closing = false;       // closed once its output is written
    };

    ControlServer();
    bool start(std::string *why);
    // The endpoint's thread: accepts, reads requests, answers; ends when woken through wake_.
    void serve();
    void accept();
    // False when the client is done with and must be dropped.
    bool readFrom(Client &client);
    bool writeTo(Client &client);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::string path_;
    ino_t inode_ = 0; // of the socket file this process made
    pid_t owner_ = 0;
    std::vector<Client> clients_; // the endpoint's thread's own
    std::unique_ptr<std::thread> thread_;
};

} // namespace camsim

#endif
