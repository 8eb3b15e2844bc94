// The one plug-in loader of a process: every host asks it for the camera plug-in, with the
// libdvp.so its user chose (none: the one the library path gives). A plug-in file is loaded once
// and kept to the end of the process, as Qt keeps the library. A load that fails leaves nothing
// behind, so that a later one with other paths can succeed: a file that is no camera plug-in is
// refused before the libdvp.so chosen with it is loaded, and a plug-in that does not load lets
// that libdvp.so go again (unless the dynamic linker keeps it, which the error then says). One
// libdvp.so serves a process: a choice that resolves to the file in use is that library, and any
// other is refused with the name of the one in use.
#ifndef PLUGINLOADER_H
#define PLUGINLOADER_H

#include "cameraplugin.h"

#include <QString>

namespace pluginloader {

struct Choice {
    QString pluginPath; // the camera plug-in
    QString sdkPath;    // a libdvp.so to load before it, or empty for the library path's
    // How the host's user picks the simulator or another SDK, for the message when the camera
    // maker's libdvp.so is not installed.
    QString sdkChoice;
    // What to say when the file at sdkPath is missing, when a package installs it (the
    // simulator); empty for the plain "no such file".
    QString sdkMissing;
};

// The plug-in, loaded now or earlier in this process; null with the reason in `error`, and
// `sdkMissing` (if given) set when no libdvp.so was found at all.
const CameraPlugin *load(const Choice &choice, QString *error, bool *sdkMissing = nullptr);

// The libdvp.so this process uses, as a canonical path; empty before a plug-in has loaded.
QString sdkInUse();

} // namespace pluginloader

#endif
