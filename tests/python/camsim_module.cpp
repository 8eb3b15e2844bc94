// _camsim: the simulator's control API for the Python module's tests, in the same process as the
// module, so that both use the one simulated libdvp.so.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "camsim.h"
#include "dvpcamera.h"

namespace py = pybind11;

PYBIND11_MODULE(_camsim, m)
{
    m.doc() = "Steers the simulated cameras (tests only).";
    m.def("load_scenario", [](const std::string &json) {
        std::string error;
        if (!camsim::loadScenario(json, &error))
            throw std::invalid_argument(error);
        camsim::clearFaults();
        camsim::clearJournal();
    });
    m.def("disconnect", &camsim::disconnect, py::arg("name"), py::arg("delay_ms") = 0);
    m.def("reconnect", &camsim::reconnect, py::arg("name"), py::arg("delay_ms") = 0);
    m.def("return_at_resolution", &camsim::returnAtResolution);
    m.def("trigger", &camsim::trigger, py::arg("name"), py::arg("count") = 1);
    m.def("render_frame", [](const std::string &name, bool color, uint64_t frameId) {
        const std::vector<uint8_t> f = camsim::renderFrame(name, color ? DVP_FORMAT_RGB24 : DVP_FORMAT_MONO8, frameId);
        return py::bytes(reinterpret_cast<const char *>(f.data()), f.size());
    });
    m.def("read_stamp", [](py::buffer image, int bytesPerPixel, bool last) {
        const py::buffer_info info = image.request();
        const int64_t bytes = info.size * info.itemsize;
        return camsim::readStamp(static_cast<const unsigned char *>(info.ptr), bytes / bytesPerPixel, bytesPerPixel, last);
    }, py::arg("image"), py::arg("bytes_per_pixel"), py::arg("last") = false);
    // The frame number a numbered camera drew into a picture (HxW, HxWx3 or HxWx4 bytes, as any
    // client decodes it); -1 when none can be read.
    m.def("read_frame_number", [](py::buffer image) {
        const py::buffer_info info = image.request();
        if (info.itemsize != 1 || info.ndim < 2 || info.ndim > 3)
            throw std::invalid_argument("read_frame_number takes an HxW or HxWxC array of bytes");
        const int channels = info.ndim == 3 ? int(info.shape[2]) : 1;
        if (info.strides[info.ndim - 1] != 1 || (info.ndim == 3 && info.strides[1] != channels))
            throw std::invalid_argument("read_frame_number takes rows of packed pixels");
        return camsim::readFrameNumber(static_cast<const unsigned char *>(info.ptr), int(info.shape[1]),
                                       int(info.shape[0]), channels, info.strides[0]);
    });
    // Peak signal-to-noise ratio of two pictures of the same shape, in dB (inf when equal).
    using Bytes = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;
    m.def("psnr", [](Bytes a, Bytes b) {
        const py::buffer_info x = a.request(), y = b.request();
        if (x.size != y.size || x.size == 0)
            throw std::invalid_argument("psnr takes two byte arrays of one size");
        const auto *p = static_cast<const unsigned char *>(x.ptr), *q = static_cast<const unsigned char *>(y.ptr);
        double sum = 0;
        for (py::ssize_t i = 0; i < x.size; ++i) {
            const double d = double(p[i]) - double(q[i]);
            sum += d * d;
        }
        if (sum == 0)
            return std::numeric_limits<double>::infinity();
        return 10.0 * std::log10(255.0 * 255.0 / (sum / double(x.size)));
    });
    // A call of the SDK that fails until clear_faults().
    m.def("inject_fault", [](const std::string &function) {
        camsim::Fault f;
        f.function = function;
        camsim::injectFault(f);
    });
    m.def("clear_faults", &camsim::clearFaults);
    // The next `count` calls of the function wait delay_ms first, then run: a slow SDK.
    m.def("inject_delay", [](const std::string &function, int delayMs, int count) {
        camsim::Fault f;
        f.function = function;
        f.delayMs = delayMs;
        f.count = count;
        camsim::injectFault(f);
    }, py::arg("function"), py::arg("delay_ms"), py::arg("count") = 1);
    // Every SDK call since the scenario's loading: (function, its text, steady-clock time in ns).
    m.def("journal", [] {
        std::vector<std::tuple<std::string, std::string, int64_t>> calls;
        for (const camsim::Call &c : camsim::journal())
            calls.emplace_back(c.function, c.text, c.atNs);
        return calls;
    });
    m.def("camera_state", [](const std::string &name) {
        camsim::CameraState s;
        if (!camsim::cameraState(name, &s))
            throw std::invalid_argument("no simulated camera " + name);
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
