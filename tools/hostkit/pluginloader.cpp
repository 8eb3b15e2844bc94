// The process's plug-in loader.
#include "pluginloader.h"

#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <memory>
#include <mutex>

namespace pluginloader {

namespace {

struct Loaded {
    std::mutex lock;
    std::map<QString, const CameraPlugin *> plugins; // by canonical path
    QString sdk; // the libdvp.so in use, once a plug-in has loaded
    std::unique_ptr<QLibrary> chosenSdk; // the one this loader loaded, kept with its plug-ins
};

Loaded &loaded()
{
    static Loaded *l = new Loaded; // never destroyed: cameras may close from static destructors
    return *l;
}

// The file of the libdvp.so the dynamic linker has in this process, or empty.
QString loadedSdkFile()
{
    void *handle = dlopen("libdvp.so", RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return QString();
    link_map *map = nullptr;
    QString file;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        file = QFileInfo(QString::fromLocal8Bit(map->l_name)).canonicalFilePath();
    dlclose(handle);
    return file;
}

QString describe(const QString &sdk)
{
    return sdk.isEmpty() ? QStringLiteral("the libdvp.so on the library path") : sdk;
}

} // namespace

QString sdkInUse()
{
    Loaded &l = loaded();
    std::lock_guard<std::mutex> locker(l.lock);
    return l.sdk;
}

const CameraPlugin *load(const Choice &choice, QString *error, bool *sdkMissing)
{
    if (sdkMissing)
        *sdkMissing = false;
    Loaded &l = loaded();
    std::lock_guard<std::mutex> locker(l.lock);
    const QString sdk = choice.sdkPath.isEmpty() ? QString() : QFileInfo(choice.sdkPath).canonicalFilePath();
    if (!choice.sdkPath.isEmpty() && sdk.isEmpty()) {
        *error = choice.sdkMissing.isEmpty()
                     ? QStringLiteral("cannot load the SDK %1: no such file").arg(choice.sdkPath)
                     : choice.sdkMissing;
        return nullptr;
    }
    const QString inUse = l.sdk.isEmpty() ? loadedSdkFile() : l.sdk;
    if (!sdk.isEmpty() && !inUse.isEmpty() && sdk != inUse) {
        *error = QStringLiteral("this process already uses %1; every camera in one process uses the same libdvp.so")
                     .arg(describe(inUse));
        return nullptr;
    }
    const QString key = QFileInfo(choice.pluginPath).canonicalFilePath();
    if (!key.isEmpty()) {
        const auto it = l.plugins.find(key);
        if (it != l.plugins.end())
            return it->second;
    }
    // A libdvp.so may not leave the process once loaded (the dynamic linker keeps a library with
    // unique C++ symbols, as the simulator has): a file that is no camera plug-in is refused
    // before the SDK goes in.
    const QString refusal = CameraPlugin::refusal(choice.pluginPath);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return nullptr;
    }
    // The SDK goes in first, so that the plug-in binds to it; it is let go if the plug-in does
    // not load.
    std::unique_ptr<QLibrary> library;
    if (!sdk.isEmpty() && inUse.isEmpty()) {
        library = std::make_unique<QLibrary>(sdk);
        if (!library->load()) {
            *error = QStringLiteral("cannot load the SDK %1: %2").arg(choice.sdkPath, library->errorString());
            return nullptr;
        }
    }
    auto plugin = std::make_unique<CameraPlugin>(choice.pluginPath);
    if (!plugin->isLoaded()) {
        *error = plugin->explanation(choice.sdkChoice);
        if (sdkMissing)
            *sdkMissing = plugin->sdkMissing();
        if (library) {
            library->unload();
            if (loadedSdkFile() == sdk)
                *error += QStringLiteral("; %1 stays loaded in this process, which uses it from now on").arg(sdk);
        }
        return nullptr;
    }
    if (library)
        l.chosenSdk = std::move(library);
    l.sdk = loadedSdkFile();
    const QString file = QFileInfo(plugin->path()).canonicalFilePath();
    return l.plugins[file] = plugin.release();
}

} // namespace pluginloader
