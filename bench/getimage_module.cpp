// _benchgetimage: GetImage's own cost for the Python module's benchmark, measured in the same
// process as the module (and on the same simulated libdvp.so), as a host that polls measures it.
#include <pybind11/pybind11.h>

#include "camerainterface.h"
#include "camsim.h"
#include "threadclock.h"

#include <QPluginLoader>

#include <stdexcept>

namespace py = pybind11;

namespace {

// Throws when the file does not load or when its root object is not a CameraInterface: in both
// cases the cast gives null.
CameraInterface *pluginRoot(const std::string &plugin)
{
    // One loader serves every call in the process, so it outlives each measurement that uses the
    // root object it handed out; a call only points it at the file name again.
    static QPluginLoader loader;
    loader.setFileName(QString::fromStdString(plugin));
    auto *root = qobject_cast<CameraInterface *>(loader.instance());
    if (!root)
        throw std::runtime_error(loader.errorString().toStdString());
    return root;
}

// The measuring functions report failure as 0, which could pass for a very fast result in Python;
// here it becomes an exception, which pybind11 raises as RuntimeError.
double checked(double ms)
{
    if (ms <= 0)
        throw std::runtime_error("the camera did not open or gave no image");
    return ms;
}

} // namespace

PYBIND11_MODULE(_benchgetimage, m)
{
    m.def("load_scenario", [](const std::string &json) {
        std::string error;
        if (!camsim::loadScenario(json, &error))
            throw std::invalid_argument(error);
    });
    m.def(
        "getimage_cpu_ms",
        [](const std::string &plugin, const std::string &camera, int width, int height, double seconds, int pauseMs) {
            // The arguments are already C++ values, so the measurement can run for seconds without
            // the GIL. If pluginRoot or checked throws, unwinding takes the GIL back before
            // pybind11 builds the Python exception.
            py::gil_scoped_release unlocked;
            return checked(threadclock::getImageCpuMs(pluginRoot(plugin), camera.c_str(), width, height, seconds,
                                                      pauseMs));
        },
        py::arg("plugin"), py::arg("camera"), py::arg("width"), py::arg("height"), py::arg("seconds"),
        py::arg("pause_ms") = 2);
    m.def(
        "paced_frame_cpu_ms",
        [](const std::string &plugin, const std::string &camera, int width, int height, double seconds) {
            py::gil_scoped_release unlocked;
            return checked(threadclock::pacedFrameCpuMs(pluginRoot(plugin), camera.c_str(), width, height, seconds));
        },
        py::arg("plugin"), py::arg("camera"), py::arg("width"), py::arg("height"), py::arg("seconds"));
}
