// GStreamer in a test process: only the plug-ins the test uses (the element's directory, and
// one of links to the system's plug-ins it needs, both from the build), a registry of the
// test's own, and every GLib warning or critical from any element a failure. The plug-ins are
// scanned in this process: a sanitized element loads only into a sanitized program, which
// gst-plugin-scanner is not.
#ifndef TESTS_SUPPORT_GSTREGISTRY_H
#define TESTS_SUPPORT_GSTREGISTRY_H

#include <gst/gst.h>

#include <QTemporaryDir>

namespace gstregistry {

// Before any other GStreamer call; false when `dir` could not be made.
inline bool init(const QTemporaryDir &dir)
{
    if (!dir.isValid())
        return false;
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    qputenv("GST_PLUGIN_PATH_1_0", DO3THINK_GST_PLUGIN_DIR);
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", DO3THINK_GST_SYSTEM_PLUGIN_DIR);
    qputenv("GST_REGISTRY", dir.filePath(QStringLiteral("registry.bin")).toUtf8());
    qputenv("GST_REGISTRY_FORK", "no");
    gst_init(nullptr, nullptr);
    return true;
}

} // namespace gstregistry

#endif
