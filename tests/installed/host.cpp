// A host that knows only the installed contract: loads the plug-in named on its command line
// and lists the cameras it finds.
#include <camerainterface.h>

#include <QCoreApplication>
#include <QPluginLoader>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QPluginLoader loader(QString::fromLocal8Bit(argv[1]));
    auto *root = qobject_cast<CameraInterface *>(loader.instance());
    if (!root) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], qPrintable(loader.errorString()));
        return 1;
    }
    const QVector<_cameraInfo> cameras = root->FindCameras();
    std::printf("iid %s\ncameras %d\n", qPrintable(root->GetIID()), int(cameras.size()));
    for (const _cameraInfo &c : cameras)
        std::printf("camera %s\n", c.name);
    return 0;
}
