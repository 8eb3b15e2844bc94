// A Qt plug-in that links libdvp.so but offers another interface than a camera plug-in's, as a
// camera plug-in of another version would: it loads, binding to the SDK, and is refused.
#include "dvpcamera.h"

#include <QObject>
#include <QtPlugin>

class OtherInterface
{
public:
    virtual ~OtherInterface() = default;
    virtual unsigned cameraCount() = 0;
};
Q_DECLARE_INTERFACE(OtherInterface, "org.do3think.tests.otherinterface")

class OtherPlugin : public QObject, public OtherInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.do3think.tests.otherinterface")
    Q_INTERFACES(OtherInterface)
public:
    unsigned cameraCount() override
    {
        uint32_t count = 0;
        return dvpRefresh(&count) == DVP_STATUS_OK ? count : 0;
    }
};

#include "otherplugin.moc"
