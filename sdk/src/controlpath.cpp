// Where the simulator's control endpoints live.
#include "controlpath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace camsim {
namespace controlpath {

namespace {

// A directory of the user's own that no one else may write into (XDG_RUNTIME_DIR itself).
bool privateParent(const char *path)
{
    // Only write permission for group and others rules a parent out; being readable or searchable
    // does not, as the directory made inside it is held to the stricter test of usableDirectory.
    struct stat st;
    return path && path[0] == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::vector<std::string> candidates()
{
    std::vector<std::string> paths;
    // Null when the variable is unset; privateParent refuses that, as it does a relative path.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (privateParent(runtime))
        paths.push_back(std::string(runtime) + "/do3think-sim");
    // Added in every case, so the list is never empty. The order is the order of preference that
    // endpointDirectory follows.
    paths.push_back("/tmp/do3think-sim-" + std::to_string(::getuid()));
    return paths;
}

bool usableDirectory(const std::string &path, bool create, std::string *why)
{
    // An existing entry is not a failure here: it goes through the same checks as a directory just
    // made. mkdir makes one level only, so the parent must exist.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = path + ": cannot be made: " + std::strerror(errno);
        return false;
    }
    // lstat: a planted symlink is refused, not followed.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = path + ": not a directory";
        return false;
    }
    // Anyone may create a name in /tmp, so another user can have made this one first.
    if (st.st_uid != ::getuid()) {
        *why = path + ": owned by another user";
        return false;
    }
    // Any permission bit for group or others is too much: 0755 & 077 leaves 055 and is refused,
    // 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        *why = path + ": open to other users (mode " + std::to_string((st.st_mode >> 6) & 7)
               + std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
        return false;
    }
    return true;
}

bool endpointDirectory(std::string *path, std::string *why)
{
    // Collects one reason per failed candidate, separated by "; ". They reach *why only if all
    // fail; *path is written only on success.
    std::string reasons;
    for (const std::string &candidate : candidates()) {
        std::string reason;
        if (usableDirectory(candidate, true, &reason)) {
            *path = candidate;
            return true;
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    *why = reasons;
    return false;
}

std::string socketPath(const std::string &directory, pid_t pid, int n)
{
    // Pid 1234 gives "1234.sock" for n = 0 and "1234-2.sock" for n = 2. pidOfSocketName must keep
    // accepting what is built here.
    return directory + "/" + std::to_string(pid) + (n > 0 ? "-" + std::to_string(n) : std::string()) + ".sock";
}

pid_t pidOfSocketName(const std::string &name)
{
    const std::string suffix = ".sock";
    // The name must be longer than the suffix, so a bare ".sock" is refused too.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const size_t dash = stem.find('-');
    const std::string pid = stem.substr(0, dash);
    const std::string n = dash == std::string::npos ? std::string("1") : stem.substr(dash + 1);
    // Refusing a leading zero keeps one spelling per number and rules out 0 itself: neither
    // "0.sock" nor "12-0.sock" is a name that socketPath makes for a running process.
    const auto number = [](const std::string &digits) {
        return !digits.empty() && digits.size() <= 9 && digits[0] != '0'
               && digits.find_first_not_of("0123456789") == std::string::npos;
    };
    // At most 9 digits: no overflow.
    return number(pid) && number(n) ? pid_t(std::stol(pid)) : -1;
}

} // namespace controlpath
} // namespace camsim
