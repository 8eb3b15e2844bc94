// Where the simulator's control endpoints live and the limits of their line protocol: shared by
// the endpoint in every process that loads the simulator and by the do3think-sim command.
#ifndef CAMSIM_CONTROLPATH_H
#define CAMSIM_CONTROLPATH_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace camsim {
namespace controlpath {

// A request line, its newline included, is at most this long; a longer one ends the connection.
constexpr size_t kMaxRequestBytes = 1024;
// Connections served at once by one process; one more is told so and closed.
constexpr int kMaxConnections = 8;
// A connection that sends no complete line for this long is closed.
constexpr int kIdleMs = 10000;

// The directories an endpoint may be in, the first preferred: $XDG_RUNTIME_DIR/do3think-sim
// when XDG_RUNTIME_DIR names a directory that is the user's own and private, then
// /tmp/do3think-sim-UID. Paths only: nothing is checked or made.
std::vector<std::string> candidates();

// A usable endpoint directory: a real directory (not a symlink), owned by the user, that no one
// else can enter. With `create`, a missing one is made (0700). False with the reason otherwise.
bool usableDirectory(const std::string &path, bool create, std::string *why);

// The directory this process's endpoint goes into: the first usable candidate, made if missing.
bool endpointDirectory(std::string *path, std::string *why);

// "PID.sock" in `directory`, or "PID-N.sock" for N > 0 (a process of another PID namespace may
// have the same pid); and the pid of such a file name (-1 for any other name).
std::string socketPath(const std::string &directory, pid_t pid, int n = 0);
pid_t pidOfSocketName(const std::string &name);

} // namespace controlpath
} // namespace camsim

#endif
