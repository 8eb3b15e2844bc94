// Removal of the camera SDK's debug dump files.
#include "debugdumps.h"

#include <glob.h>

#include <filesystem>
#include <system_error>

namespace {

void removeMatches(const char *pattern)
{
    glob_t matches{};
    if (glob(pattern, GLOB_NOSORT, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) {
            // remove_all takes a symbolic link itself, never what it points to.
            std::error_code ignored;
            std::filesystem::remove_all(matches.gl_pathv[i], ignored);
        }
    }
    globfree(&matches);
}

} // namespace

void removeDebugDumps()
{
    removeMatches("/root/*.dbgi");
    removeMatches("/root/*.mem");
}
