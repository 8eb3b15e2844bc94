// Where the module finds the camera plug-in and the simulator: installed, the module is in
// Python's path and the plug-in in LIBDIR (absolute paths); built, both are under build/lib/.
#ifndef PYDO3THINK_PATHS_H
#define PYDO3THINK_PATHS_H

#include "pluginloader.h"

#include <QString>

#include <optional>
#include <string>

namespace pydo3think {

QString text(const std::optional<std::string> &s);
// open()'s and cameras()' plugin, simulator and sdk as the process's loader takes them.
pluginloader::Choice loading(const std::optional<std::string> &plugin, bool simulator,
                             const std::optional<std::string> &sdk);

} // namespace pydo3think

#endif
