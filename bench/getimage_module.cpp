// _benchgetimage: GetImage's own cost for the Python module's benchmark, measured in the same
// process as the module (and on the same simulated libdvp.so), as a host that polls measures it.
#include <pybind11/pybind11.h>

#include "camerainterface.h"
#include "camsim.h"

#include <QElapsedTimer>
#include <QPluginLoader>
#include <QThread>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace py = pybind11;

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU ms of one GetImage that delivered, over `seconds` of polling every 2 ms.
double getImageCpuMs(const std::string &plugin, const std::string &camera, int width, int height, double seconds)
{
    static QPluginLoader loader;
    loader.setFileName(QString::fromStdString(plugin));
    auto *root = qobject_cast<CameraInterface *>(loader.instance());
    if (!root)
        throw std::runtime_error(loader.errorString().toStdString());
    _cameraInfo record;
    qstrncpy(record.name, camera.c_str(), sizeof record.name);
    std::unique_ptr<CameraInterface> c(root->CreateNewCamera(record));
    c->SetColor(true);
    if (!c->CameraOpen() || !c->CameraStart())
        throw std::runtime_error("the camera did not open");
    std::vector<unsigned char> image(size_t(width) * size_t(height) * 4);
    QThread::msleep(1500);
    double cpu = 0;
    long copies = 0;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < qint64(seconds * 1000)) {
        const double cpu0 = threadCpuSeconds();
        if (c->GetImage(image.data())) {
            cpu += threadCpuSeconds() - cpu0;
            ++copies;
        }
        QThread::msleep(2);
    }
    c->CameraStop();
    c->CameraClose();
    return copies ? 1000.0 * cpu / double(copies) : 0;
}

} // namespace

PYBIND11_MODULE(_benchgetimage, m)
{
    m.def("load_scenario", [](const std::string &json) {
        std::string error;
        if (!camsim::loadScenario(json, &error))
            throw std::invalid_argument(error);
    });
    m.def("getimage_cpu_ms", [](const std::string &plugin, const std::string &camera, int width, int height,
                                double seconds) {
        py::gil_scoped_release unlocked;
        return getImageCpuMs(plugin, camera, width, height, seconds);
    });
}
