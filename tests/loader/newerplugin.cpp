// A camera plug-in, by its identifier, that needs a function the simulated libdvp.so lacks, as a
// plug-in built for a newer SDK would: it does not load over the simulator. Over the stub SDK,
// which has that function, it loads, and is no camera plug-in.
#include <QObject>
#include <QtPlugin>

extern "C" int dvpStubVersion();

// Bound when the plug-in loads, not at a first call; exported, so that the link keeps it.
extern int (*const boundAtLoad)();
int (*const boundAtLoad)() = &dvpStubVersion;

class NewerPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.qel.lumenworkshop.camerainterface.TestNewer")
public:
    int version() const { return boundAtLoad(); }
};

#include "newerplugin.moc"
