// _camsim: the simulator's control API for the Python module's tests, in the same process as the
// module, so that both use the one simulated libdvp.so.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "camsim.h"
#include "dvpcamera.h"

namespace py = pybind11;

// Exposes the simulator's control functions to Python and converts between the two sides' types. A
// test loads a scenario, then steers cameras or injects faults, and can check images against
// rendered frames and their stamps. A rejected scenario or an unknown camera in camera_state
// reaches Python as a ValueError, which is how pybind11 translates std::invalid_argument.
PYBIND11_MODULE(_camsim, m)
{
    m.doc() = "Steers the simulated cameras (tests only).";
    m.def("load_scenario", [](const std::string &json) {
        std::string error;
        if (!camsim::loadScenario(json, &error))
            throw std::invalid_argument(error);
        // Reached only after a successful load: a rejected scenario throws first and leaves the
        // earlier faults and journal in place.
        camsim::clearFaults();
        camsim::clearJournal();
    });
    m.def("disconnect", &camsim::disconnect, py::arg("name"), py::arg("delay_ms") = 0);
    m.def("reconnect", &camsim::reconnect, py::arg("name"), py::arg("delay_ms") = 0);
    m.def("return_at_resolution", &camsim::returnAtResolution);
    m.def("trigger", &camsim::trigger, py::arg("name"), py::arg("count") = 1);
    m.def("render_frame", [](const std::string &name, bool color, uint64_t frameId) {
        const std::vector<uint8_t> f = camsim::renderFrame(name, color ? DVP_FORMAT_RGB24 : DVP_FORMAT_MONO8, frameId);
        // py::bytes copies the pixels, so they outlive the local vector; returning the vector
        // itself would give Python a list of integers.
        return py::bytes(reinterpret_cast<const char *>(f.data()), f.size());
    });
    m.def("read_stamp", [](py::buffer image, int bytesPerPixel, bool last) {
        const py::buffer_info info = image.request();
        // The buffer's size counts items, not bytes. A 640 x 480 RGB image of 8-bit items has
        // 921600 bytes, hence 307200 pixels. Strides are not consulted, so the image must be
        // contiguous.
        const int64_t bytes = info.size * info.itemsize;
        return camsim::readStamp(static_cast<const unsigned char *>(info.ptr), bytes / bytesPerPixel, bytesPerPixel, last);
    }, py::arg("image"), py::arg("bytes_per_pixel"), py::arg("last") = false);
    // A call of the SDK that fails until clear_faults().
    m.def("inject_fault", [](const std::string &function) {
        camsim::Fault f;
        f.function = function;
        camsim::injectFault(f);
    });
    m.def("clear_faults", &camsim::clearFaults);
    m.def("camera_state", [](const std::string &name) {
        camsim::CameraState s;
        if (!camsim::cameraState(name, &s))
            throw std::invalid_argument("no simulated camera " + name);
        // The dict is a snapshot; later changes to the camera do not show in it.
        py::dict d;
        d["open"] = s.open;
        d["streaming"] = s.streaming;
        d["gain"] = s.gain;
        d["exposure"] = s.exposure;
        d["contrast"] = s.contrast;
        d["flip_horizontal"] = s.flipHorizontal;
        d["flip_vertical"] = s.flipVertical;
        d["trigger"] = s.trigger;
        d["width"] = s.width;
        d["height"] = s.height;
        return d;
    });
}
