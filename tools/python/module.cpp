// The do3think Python module: cameras as numpy arrays, over hostkit's camera session on a thread
// of its own. GetImage writes each image straight into the array's memory; the GIL is released
// while a call waits for a frame, for discovery or for the camera. This file makes the module;
// its parts are paths (where the plug-in is), errors, imagepool, camera and frames.
// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "camera.h"
#include "errors.h"
#include "frames.h"
#include "numbers.h"
#include "paths.h"
#include "unlocked.h"

#include "cameraplugin.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace pydo3think;

namespace {

// One discovered camera, copied out of Qt's types into standard ones, which pybind11 converts by
// itself. It owns its strings, so a CameraRecord stays valid after the discovery's list has gone.
struct Record {
    int index;
    std::string name;
    std::string iid;
};

// Discovery for Python: loading() turns the three arguments into the loader's choice, and each
// camera found becomes a Record. stl.h does the conversions at both ends: None arrives as an empty
// optional, and the vector leaves as a Python list.
std::vector<Record> cameras(const std::optional<std::string> &plugin, bool simulator, const std::optional<std::string> &sdk)
{
    // Const, so that the range-for below does not make the QVector detach and copy its elements.
    const QVector<_cameraInfo> found = discoverCameras(loading(plugin, simulator, sdk));
    std::vector<Record> records;
    // toStdString() gives UTF-8, which is what pybind11 decodes a std::string as, so names outside
    // ASCII reach Python intact.
    for (const _cameraInfo &c : found)
        records.push_back({c.index, recordName(c).toStdString(), c.iid.toStdString()});
    // The order is discovery's own, and finding no camera gives an empty list rather than an
    // exception.
    return records;
}

} // namespace

// Runs at import with the GIL held. The name here must stay the same as the built library's file
// name, because Python looks up the init function by it.
PYBIND11_MODULE(do3think, m)
{
    m.doc() = "Cameras the do3think plug-in drives, as numpy arrays, with recovery built in.\n\n"
              "    import do3think\n"
              "    for cam in do3think.cameras(simulator=True):\n"
              "        print(cam.index, cam.name)\n"
              "    with do3think.open(\"SIM-COLOR-0001\", simulator=True) as cam:\n"
              "        cam.gain = 32\n"
              "        img = cam.grab(timeout=5.0)   # (h, w, 4) uint8, B, G, R, 0\n\n"
              "A lost camera is re-opened by default, and its settings applied again; grab() raises\n"
              "CameraLost only when recovery has ended. Every camera in one process uses the same\n"
              "libdvp.so (the camera maker's, the simulator's or the one sdk= names).";

    // Before the rest, because raise() and the timeout test in Frames::next() work with the class
    // objects made here.
    defineErrors(m);
    // Registers markTheEnd() with atexit, which runs its handlers last registered first: handlers
    // added after this import run before waiting threads begin to park.
    defineLifetime();
    // numpy's one-time set-up here, under the GIL: done by the first image instead, two
    // threads' first images at once deadlock (one waits in it holding the GIL, the other does
    // it and waits for the GIL).
    (void)py::detail::npy_api::get();
    (void)py::dtype::of<uint8_t>();

    // Python sees Record as CameraRecord. It has no constructor there and its fields are
    // read-only, so instances come only from cameras().
    py::class_<Record>(m, "CameraRecord", "A camera discovery found.")
        .def_readonly("index", &Record::index, "Its place in the list discovery gives.")
        .def_readonly("name", &Record::name, "Its name, by which open() finds it.")
        .def_readonly("iid", &Record::iid, "The identifier of the plug-in that found it.")
        .def("__repr__", [](const Record &r) {
            // Python's own repr of the name adds the quotes and escapes, so a quote or newline in
            // a name cannot garble the text. Index 0 and name SIM-COLOR-0001 give
            // CameraRecord(index=0, name='SIM-COLOR-0001').
            return "CameraRecord(index=" + std::to_string(r.index) + ", name=" + std::string(py::repr(py::str(r.name))) + ")";
        });

    // One class serves every kind of event, and kind tells which of the other fields mean
    // something.
    py::class_<Event>(m, "Event", "A loss, a return, the end of a recovery or a close by the plug-in, as cam.events() gives them.")
        .def_readonly("kind", &Event::kind,
                      "\"lost\", \"back\", \"gone\" (recovery has ended) or \"closed\" (the plug-in closed the\n"
                      "camera at a reset to its defaults).")
        .def_readonly("camera", &Event::camera, "The camera's name.")
        .def_readonly("attempts", &Event::attempts, "\"back\": the attempts it took.")
        .def_readonly("width", &Event::width, "\"back\": the image width now.")
        .def_readonly("height", &Event::height, "\"back\": the image height now.")
        .def_readonly("reason", &Event::reason, "\"closed\": what the plug-in said.")
        .def("__repr__", [](const Event &e) {
            std::string r = "Event(kind=" + std::string(py::repr(py::str(e.kind))) + ", camera=" +
                            std::string(py::repr(py::str(e.camera)));
            // Only "back" has attempts and a size to show, as in Event(kind='back', camera='A',
            // attempts=2, width=640, height=480). The reason of a "closed" event is not printed;
            // it has to be read from the field.
            if (e.kind == "back")
                r += ", attempts=" + std::to_string(e.attempts) + ", width=" + std::to_string(e.width) +
                     ", height=" + std::to_string(e.height);
            return r + ")";
        });

    // An iterator that returns itself, so it makes a single pass: a second for loop over the same
    // object goes on with the count and the end time already running. The stop_iteration thrown by
    // next() becomes Python's StopIteration.
    py::class_<Frames>(m, "Frames", "The images Camera.frames() gives.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Frames::next);

    // No constructor is bound, so Python gets a Camera only through open(). The class object is
    // kept in a variable because the loop below adds the settings to it.
    py::class_<Camera> camera(m, "Camera", "An open camera; do3think.open() makes one. Usable from any thread.");
    // The timeout comes as a plain object so that seconds() checks it and a wrong type raises
    // WrongType, not pybind11's own argument error. None becomes an empty optional, a wait without
    // limit.
    camera.def("grab", [](Camera &c, const py::object &timeout) { return c.grab(seconds(timeout, "timeout", true)); },
               py::arg("timeout") = 5.0,
               "grab(timeout=5.0) -> numpy.ndarray\n\n"
               "Waits for an image newer than the last one: uint8 (h, w, 4) in B, G, R, 0 order in colour,\n"
               "(h, w) in monochrome. timeout=None waits for ever. Raises Timeout, CameraLost once\n"
               "recovery has ended, or CameraClosed. While the camera recovers from a loss, the wait\n"
               "goes on; the GIL is released meanwhile.")
        .def(
            "frames",
            // Plain objects rather than optionals here: GCC 12 sees the optionals' casters as
            // maybe uninitialized.
            [](py::object self, const py::object &limit, const py::object &number, const py::object &timeout) {
                // The iterator holds the Python object, which keeps the camera alive when the
                // caller has no other reference to it. The time runs from this call, not from the
                // first image. With seconds=2 and timeout=5 the wait is cut to what is left of the
                // 2 s, and running out ends the loop quietly; with seconds=10 and timeout=5, 5 s
                // without an image near the start raise Timeout.
                return Frames(std::move(self), seconds(limit, "seconds", true),
                              count(number, "count", std::numeric_limits<long long>::max()),
                              seconds(timeout, "timeout", true));
            },
            py::kw_only(), py::arg("seconds") = py::none(), py::arg("count") = py::none(), py::arg("timeout") = 5.0,
            "frames(*, seconds=None, count=None, timeout=5.0) -> iterator of numpy.ndarray\n\n"
            "Each new image, as grab(timeout) gives it, until `seconds` have passed or `count` images\n"
            "came (None: no limit). A loss and a return in between only pause it.")
        .def("close", &Camera::close, "Stops and closes the camera; a second close does nothing.")
        .def("defaults", &Camera::defaults,
             "defaults() -> dict\n\nResets the camera to its defaults (the settings file's switches applied after)\n"
             "and gives the values it then has, in the names settings files use, as camhost defaults.")
        .def("events", &Camera::events,
             "events() -> list[Event]\n\nThe losses and returns since the last call, oldest first.")
        .def_property_readonly("counts", &Camera::counts,
                               "Images published by the plug-in, delivered to Python, missed, and reconnections.")
        .def_property_readonly("closed", &Camera::closed, "Whether close() was called.")
        .def_property_readonly("name", &Camera::name, "The camera's name.")
        .def_property_readonly("color", &Camera::color, "Colour (BGRx) or monochrome images.")
        .def_property_readonly("shape", &Camera::shape, "The shape of the arrays grab() gives now.")
        .def("__repr__", &Camera::repr)
        .def("__enter__", [](Camera &c) -> Camera & { return c; }, py::return_value_policy::reference)
        .def("__exit__", [](Camera &c, py::args) { c.close(); });
    // Each parameter and switch of the host's vocabulary becomes a property named by its id, so a
    // new entry there appears in Python without a change here.
    for (const hostvocabulary::Entry &e : hostvocabulary::entries()) {
        if (!e.isParameter() && !e.isSwitch())
            continue;
        // The lambdas below keep this pointer, not a copy of the text, so the vocabulary's strings
        // must live as long as the module.
        const char *id = e.id;
        // A parameter with low 1 and high 64 reads "<meaning>, 1 to 64 on the host's scale. Reads
        // give ...". pybind11 copies the finished text, so the string may end with this turn of
        // the loop.
        const std::string doc = std::string(e.meaning) +
                                (e.isParameter() ? ", " + std::to_string(e.low) + " to " + std::to_string(e.high) +
                                                        " on the host's scale"
                                                  : std::string(" (bool)")) +
                                ". Reads give the value last set here, or None.";
        // The setter accepts any Python object and leaves checking its type and range to
        // Camera::set().
        camera.def_property(
            id, [id](const Camera &c) { return c.get(id); }, [id](Camera &c, const py::object &v) { c.set(id, v); },
            doc.c_str());
    }

    // The unique_ptr hands the new Camera over to Python, which then owns it. Name and index are
    // passed on as given, even when both are set or neither is.
    m.def(
        "open",
        [](const std::optional<std::string> &name, const py::object &index, bool color,
           const std::optional<std::string> &settings, bool reconnect, const py::object &reconnectTimeout,
           const std::optional<std::string> &plugin, bool simulator, const std::optional<std::string> &sdk) {
            // The upper limit is what makes the cast to int below lossless: 2147483647 passes and
            // 2147483648 is refused. 2.0 counts as 2, and None stays empty.
            const std::optional<long long> n = count(index, "index", std::numeric_limits<int>::max());
            // seconds() is told not to accept None here, so its result holds a value and can be
            // dereferenced.
            return std::make_unique<Camera>(name, n ? std::optional<int>(int(*n)) : std::nullopt, color, settings,
                                            reconnect, *seconds(reconnectTimeout, "reconnect_timeout", false),
                                            plugin, simulator, sdk);
        },
        py::arg("name") = py::none(), py::kw_only(), py::arg("index") = py::none(), py::arg("color") = true,
        py::arg("settings") = py::none(), py::arg("reconnect") = true, py::arg("reconnect_timeout") = 0.0,
        py::arg("plugin") = py::none(), py::arg("simulator") = false, py::arg("sdk") = py::none(),
        "open(name=None, *, index=None, color=True, settings=None, reconnect=True, reconnect_timeout=0.0,\n"
        "     plugin=None, simulator=False, sdk=None) -> Camera\n\n"
        "Opens and starts a camera: by name, by index, or the first found. settings is a JSON settings\n"
        "file (checked as camhost checks it), applied after every open and recovery. reconnect_timeout\n"
        "is how long a recovery keeps trying, in seconds (0: forever). plugin, simulator and sdk load\n"
        "the camera plug-in as camhost's --camera-plugin, --simulator and --sdk do.\n"
        "Raises NoSuchCamera, LoadError, SettingsError or OpenError.");
    // All arguments are keyword-only, so a plug-in path cannot be passed by position, where open()
    // takes a camera's name.
    m.def("cameras", &cameras, py::kw_only(), py::arg("plugin") = py::none(), py::arg("simulator") = false,
          py::arg("sdk") = py::none(),
          "cameras(*, plugin=None, simulator=False, sdk=None) -> list[CameraRecord]\n\n"
          "Discovers the cameras (network cameras may be given addresses first). Raises LoadError.");
    m.attr("__version__") = DO3THINK_VERSION;
}
