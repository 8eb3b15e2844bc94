// The do3think Python module: cameras as numpy arrays, over hostkit's camera session on a thread
// of its own. GetImage writes each image straight into the array's memory; the GIL is released
// while a call waits for a frame, for discovery or for the camera.
// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "cameraplugin.h"
#include "hostedge.h"
#include "hostvocabulary.h"
#include "imagememory.h"
#include "camerasession.h"
#include "settingsfile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace py = pybind11;

namespace {

// --- where the plug-in and the simulator are ---------------------------------------------------

// Installed, the module is in Python's path and the plug-in in LIBDIR (absolute paths); built,
// both are under build/lib/.
QString besideModule(const QStringList &candidates)
{
    static const char here = 0;
    return CameraPlugin::firstFile(CameraPlugin::directoryHolding(&here), candidates);
}

QString defaultPluginPath()
{
    return besideModule({QStringLiteral(DO3THINK_INSTALLED_PLUGIN), QStringLiteral("../do3think/libdo3think.so")});
}

QString simulatorPath()
{
    return besideModule({QStringLiteral(DO3THINK_INSTALLED_SIMULATOR), QStringLiteral("../libdvp.so")});
}

// --- exceptions ----------------------------------------------------------------------------------

PyObject *g_error, *g_loadError, *g_noSuchCamera, *g_settingsError, *g_openError, *g_cameraLost, *g_closed,
    *g_timeout;

[[noreturn]] void raise(PyObject *type, const QString &message)
{
    PyErr_SetString(type, message.toUtf8().constData());
    throw py::error_already_set();
}

QString text(const std::optional<std::string> &s)
{
    return s ? QString::fromStdString(*s) : QString();
}

pluginloader::Choice loading(const std::optional<std::string> &plugin, bool simulator,
                             const std::optional<std::string> &sdk)
{
    return hostedge::choice(text(plugin), simulator, text(sdk), defaultPluginPath(), simulatorPath(),
                            hostedge::Spelling::Python);
}

// --- values on the host's scales, checked as a settings file is ---------------------------------

const hostvocabulary::Entry &entryFor(const char *id)
{
    for (const hostvocabulary::Entry &e : hostvocabulary::entries())
        if (std::strcmp(e.id, id) == 0)
            return e;
    throw std::logic_error(id);
}

QJsonValue jsonOf(const py::handle &value, const hostvocabulary::Entry &e)
{
    // bool is a subclass of int in Python: each is taken only where it belongs, so that the
    // check names the wrong type.
    if (py::isinstance<py::bool_>(value))
        return QJsonValue(value.cast<bool>());
    if (py::isinstance<py::int_>(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (e.kind == hostvocabulary::Kind::Integer && (overflow != 0 || v < e.low || v > e.high))
            raise(g_settingsError, QStringLiteral("%1: %2 is out of range %3 to %4")
                                       .arg(QLatin1String(e.id), QString::fromStdString(py::str(value)))
                                       .arg(e.low).arg(e.high));
        if (overflow != 0)
            return QJsonValue(QJsonValue::Undefined);
        return QJsonValue(double(v));
    }
    if (py::isinstance<py::float_>(value))
        return QJsonValue(value.cast<double>());
    if (py::isinstance<py::str>(value))
        return QJsonValue(QString::fromStdString(value.cast<std::string>()));
    return QJsonValue(QJsonValue::Undefined);
}

// The key's value checked by the settings file's rules; raises SettingsError naming the key.
void checkValue(const hostvocabulary::Entry &e, const py::handle &value)
{
    const QJsonValue json = jsonOf(value, e);
    if (json.isUndefined())
        raise(g_settingsError, QStringLiteral("%1: expected %2, got %3")
                                   .arg(QLatin1String(e.id),
                                        e.kind == hostvocabulary::Kind::Integer ? QStringLiteral("an int")
                                                                                : QStringLiteral("a bool"),
                                        QString::fromStdString(py::str(py::type::of(value).attr("__name__")))));
    QJsonObject document;
    document[QLatin1String(e.initName)] = json;
    settingsfile::Settings ignored;
    QString error;
    if (!settingsfile::check(document, &ignored, &error))
        raise(g_settingsError, QStringLiteral("%1: %2").arg(QLatin1String(e.id), error));
}

py::object pythonOf(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return py::bool_(v.toBool());
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == double(qint64(d)) && d >= -9.0e15 && d <= 9.0e15)
            return py::int_(qint64(d));
        return py::float_(d);
    }
    case QJsonValue::String:
        return py::str(v.toString().toStdString());
    default:
        return py::none();
    }
}

// --- image memory ----------------------------------------------------------------------------------

// Image buffers, kept for the next image once numpy lets an array go: a fresh allocation of a
// 12 MP image would cost more in page faults than the copy into it. Shared with every array
// made from it, so that it outlives the camera if they do.
class BufferPool
{
public:
    ~BufferPool()
    {
        for (void *b : free_)
            std::free(b);
    }
    void *take(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            if (bytes != bytes_) {
                for (void *b : free_)
                    std::free(b);
                free_.clear();
                bytes_ = bytes;
            }
            if (!free_.empty()) {
                void *b = free_.back();
                free_.pop_back();
                return b;
            }
        }
        return imagememory::allocate(bytes);
    }
    void give(void *b, size_t bytes)
    {
        std::lock_guard<std::mutex> locker(lock_);
        if (bytes == bytes_ && free_.size() < kKept)
            free_.push_back(b);
        else
            std::free(b);
    }

private:
    static constexpr size_t kKept = 4;
    std::mutex lock_;
    size_t bytes_ = 0;
    std::vector<void *> free_;
};

// --- the camera ------------------------------------------------------------------------------------

// How long a wait runs with the GIL released before Python's signals are looked at, so that
// Ctrl-C ends a long wait.
constexpr int kSignalCheckMs = 100;

struct Event {
    std::string kind; // "lost", "back", "gone"
    std::string camera;
    int attempts = 0;
    int width = 0, height = 0;
};

class Camera
{
public:
    Camera(const std::optional<std::string> &name, const std::optional<int> &index, bool color,
           const std::optional<std::string> &settings, bool reconnect, double reconnectTimeout,
           const std::optional<std::string> &plugin, bool simulator, const std::optional<std::string> &sdk)
        : events_(std::make_shared<Events>()), pool_(std::make_shared<BufferPool>()), color_(color)
    {
        CameraSession::Options o;
        o.plugin = loading(plugin, simulator, sdk);
        o.recoveryMs = 0;
        o.camera = text(name);
        o.index = index.value_or(-1);
        if (index && *index < 0)
            raise(PyExc_ValueError, QStringLiteral("index must be 0 or more, not %1").arg(*index));
        o.color = color;
        o.reconnect = reconnect;
        if (!(reconnectTimeout >= 0 && reconnectTimeout <= 2e6))
            raise(PyExc_ValueError, QStringLiteral("reconnect_timeout must be 0 (forever) to 2e6 seconds"));
        o.recoveryMs = int(reconnectTimeout * 1000.0);
        if (reconnectTimeout > 0 && o.recoveryMs == 0)
            o.recoveryMs = 1;
        if (settings) {
            const QString path = text(settings);
            QJsonObject document;
            QString error;
            if (!settingsfile::read(path, &document, &error) || !settingsfile::check(document, &o.settings, &error))
                raise(g_settingsError, QStringLiteral("settings file %1: %2").arg(path, error));
            o.hasSettings = true;
            restore_ = o.settings.restore;
        }
        std::shared_ptr<Events> events = events_;
        session_ = std::make_shared<CameraSession>([events](const CameraSession::Event &e) {
            if (e.kind == CameraSession::Event::Attempt || e.kind == CameraSession::Event::Values)
                return;
            Event event;
            event.kind = e.kind == CameraSession::Event::Lost ? "lost" : e.kind == CameraSession::Event::Back ? "back" : "gone";
            event.camera = e.camera.toStdString();
            event.attempts = e.attempts;
            event.width = e.size.width();
            event.height = e.size.height();
            std::lock_guard<std::mutex> locker(events->lock);
            events->queue.push_back(event);
        });
        QString error;
        CameraSession::Failure failure = CameraSession::Failure::None;
        bool opened;
        {
            py::gil_scoped_release unlocked;
            opened = session_->open(o, &error, &failure);
        }
        if (!opened) {
            session_.reset();
            raise(failure == CameraSession::Failure::Load           ? g_loadError
                  : failure == CameraSession::Failure::NoSuchCamera ? g_noSuchCamera
                                                                    : g_openError,
                  error);
        }
        name_ = session_->cameraName().toStdString();
    }

    ~Camera()
    {
        std::shared_ptr<CameraSession> session = std::move(session_);
        if (session && Py_IsInitialized()) {
            py::gil_scoped_release unlocked;
            session->close();
            session.reset();
        }
    }

    void close()
    {
        std::shared_ptr<CameraSession> session = std::move(session_);
        if (!session)
            return; // a second close does nothing
        py::gil_scoped_release unlocked;
        session->close();
        session.reset(); // a grab on another thread holds its own reference until it returns
    }

    bool closed() const { return !session_; }
    const std::string &name() const { return name_; }
    bool color() const { return color_; }

    py::tuple shape() const
    {
        const QSize size = open()->size();
        return color_ ? py::make_tuple(size.height(), size.width(), 4) : py::make_tuple(size.height(), size.width());
    }

    py::array grab(const std::optional<double> &timeout)
    {
        std::shared_ptr<CameraSession> session = open();
        if (timeout && !(*timeout >= 0))
            raise(PyExc_ValueError, QStringLiteral("timeout must be 0 or more seconds, or None"));
        const auto deadline = timeout ? std::chrono::steady_clock::now() +
                                            std::chrono::microseconds(qint64(qMin(*timeout, 1e9) * 1e6))
                                      : std::chrono::steady_clock::time_point::max();
        for (;;) {
            const QSize size = session->size();
            const qint64 bytes = session->imageBytes();
            void *memory = pool_->take(size_t(bytes));
            if (!memory)
                throw std::bad_alloc();
            CameraSession::Wait result = CameraSession::Wait::TimedOut;
            for (;;) {
                // In slices, with Python's signals looked at in between, so that Ctrl-C ends a
                // long wait.
                qint64 slice = kSignalCheckMs;
                bool lastSlice = false;
                if (timeout) {
                    const qint64 left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()).count();
                    if (left <= kSignalCheckMs) {
                        slice = qMax<qint64>(0, left);
                        lastSlice = true;
                    }
                }
                {
                    py::gil_scoped_release unlocked;
                    result = session->nextFrame(static_cast<unsigned char *>(memory), bytes, int(slice));
                }
                if (result != CameraSession::Wait::TimedOut || lastSlice)
                    break;
                if (PyErr_CheckSignals() != 0) {
                    pool_->give(memory, size_t(bytes));
                    throw py::error_already_set();
                }
            }
            switch (result) {
            case CameraSession::Wait::Frame:
                return wrap(memory, size, bytes);
            case CameraSession::Wait::Resized:
                pool_->give(memory, size_t(bytes));
                continue; // the camera came back at another size: an array of the new one
            case CameraSession::Wait::TimedOut:
                pool_->give(memory, size_t(bytes));
                raise(g_timeout, QStringLiteral("camera %1: no new image within %2 s (a camera in trigger mode "
                                                "waits for its trigger; grab(timeout=None) waits for ever)")
                                     .arg(QString::fromStdString(name_)).arg(timeout.value_or(0)));
            case CameraSession::Wait::Interrupted:
            case CameraSession::Wait::Ended:
                pool_->give(memory, size_t(bytes));
                if (!session_)
                    raise(g_closed, QStringLiteral("camera %1 was closed").arg(QString::fromStdString(name_)));
                raise(g_cameraLost, QStringLiteral("camera %1 was lost and did not come back; check its cable and "
                                                   "power, then open it again")
                                        .arg(QString::fromStdString(name_)));
            }
        }
    }

    void set(const char *id, const py::object &value)
    {
        std::shared_ptr<CameraSession> session = open();
        const hostvocabulary::Entry &e = entryFor(id);
        checkValue(e, value);
        if (e.parameter >= 0)
            session->set(static_cast<hostvocabulary::Parameter>(e.parameter), value.cast<int>());
        else
            session->set(static_cast<hostvocabulary::Switch>(e.switchIndex), value.cast<bool>());
    }

    // What the user set, as the session remembers it.
    py::object get(const char *id) const
    {
        const QJsonValue v = open()->requested().value(QLatin1String(entryFor(id).initName));
        return v.isUndefined() ? py::object(py::none()) : pythonOf(v);
    }

    py::dict defaults()
    {
        std::shared_ptr<CameraSession> session = open();
        QJsonObject values;
        {
            py::gil_scoped_release unlocked;
            values = session->restoreDefaults(restore_);
        }
        py::dict result;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            result[py::str(it.key().toStdString())] = pythonOf(it.value());
        return result;
    }

    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> locker(events_->lock);
        std::vector<Event> taken(events_->queue.begin(), events_->queue.end());
        events_->queue.clear();
        return taken;
    }

    py::dict counts() const
    {
        const CameraSession::Counts c = open()->counts();
        py::dict d;
        d["published"] = c.published;
        d["delivered"] = c.delivered;
        d["missed"] = qMax<qint64>(0, c.published - c.delivered);
        d["reconnections"] = c.reconnections;
        return d;
    }

private:
    struct Events {
        std::mutex lock;
        std::deque<Event> queue;
    };

    std::shared_ptr<CameraSession> open() const
    {
        std::shared_ptr<CameraSession> session = session_;
        if (!session)
            raise(g_closed, QStringLiteral("camera %1 is closed; open it again with do3think.open()")
                                .arg(QString::fromStdString(name_)));
        return session;
    }

    // The array owns the memory through a capsule that gives it back to the pool.
    py::array wrap(void *memory, QSize size, qint64 bytes)
    {
        struct Owner {
            std::shared_ptr<BufferPool> pool;
            void *memory;
            size_t bytes;
        };
        auto *owner = new Owner{pool_, memory, size_t(bytes)};
        py::capsule base(owner, [](void *p) {
            auto *o = static_cast<Owner *>(p);
            o->pool->give(o->memory, o->bytes);
            delete o;
        });
        const py::ssize_t h = size.height(), w = size.width();
        if (color_)
            return py::array(py::dtype::of<uint8_t>(), {h, w, py::ssize_t(4)}, {w * 4, py::ssize_t(4), py::ssize_t(1)},
                             memory, base);
        return py::array(py::dtype::of<uint8_t>(), {h, w}, {w, py::ssize_t(1)}, memory, base);
    }

    std::shared_ptr<Events> events_;
    std::shared_ptr<BufferPool> pool_;
    std::shared_ptr<CameraSession> session_;
    std::string name_;
    bool color_;
    QJsonObject restore_; // the settings' keys a reset reads
};

// Camera.frames(): grab() until the time or the count runs out.
class Frames
{
public:
    Frames(py::object camera, const std::optional<double> &seconds, const std::optional<long long> &count,
           const std::optional<double> &timeout)
        : camera_(std::move(camera)), count_(count), timeout_(timeout)
    {
        const double limit = seconds.value_or(0.0);
        if (!(limit >= 0 && limit <= 1e9))
            raise(PyExc_ValueError, QStringLiteral("seconds must be 0 or more, or None"));
        if (count.value_or(0) < 0)
            raise(PyExc_ValueError, QStringLiteral("count must be 0 or more, or None"));
        if (seconds.has_value())
            end_ = std::chrono::steady_clock::now() + std::chrono::microseconds(qint64(limit * 1e6));
    }

    py::array next()
    {
        if ((count_ && given_ >= *count_) || (end_ && std::chrono::steady_clock::now() >= *end_))
            throw py::stop_iteration();
        std::optional<double> timeout = timeout_;
        bool untilTheEnd = false; // no wait past the end of the time asked for
        if (end_) {
            const double left = std::chrono::duration<double>(*end_ - std::chrono::steady_clock::now()).count();
            if (!timeout || *timeout > left) {
                timeout = qMax(0.0, left);
                untilTheEnd = true;
            }
        }
        try {
            py::array image = camera_.cast<Camera &>().grab(timeout);
            ++given_;
            return image;
        } catch (py::error_already_set &e) {
            if (untilTheEnd && e.matches(g_timeout))
                throw py::stop_iteration();
            throw;
        }
    }

private:
    py::object camera_;
    std::optional<long long> count_;
    std::optional<double> timeout_;
    std::optional<std::chrono::steady_clock::time_point> end_;
    long long given_ = 0;
};

struct Record {
    int index;
    std::string name;
    std::string iid;
};

std::vector<Record> cameras(const std::optional<std::string> &plugin, bool simulator, const std::optional<std::string> &sdk)
{
    const pluginloader::Choice o = loading(plugin, simulator, sdk);
    QVector<_cameraInfo> found;
    QString error;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = CameraSession::discover(o, &found, &error);
    }
    if (!ok)
        raise(g_loadError, error);
    std::vector<Record> records;
    for (const _cameraInfo &c : found)
        records.push_back({c.index, recordName(c).toStdString(), c.iid.toStdString()});
    return records;
}

PyObject *exception(py::module_ &m, const char *name, PyObject *base, const char *doc)
{
    PyObject *type = PyErr_NewExceptionWithDoc((std::string("do3think.") + name).c_str(), doc, base, nullptr);
    m.add_object(name, py::handle(type));
    return type;
}

PyObject *bases(PyObject *a, PyObject *b)
{
    return py::make_tuple(py::handle(a), py::handle(b)).release().ptr();
}

} // namespace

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

    g_error = exception(m, "Error", PyExc_RuntimeError, "Base class of the module's errors.");
    g_loadError = exception(m, "LoadError", bases(g_error, PyExc_ImportError),
                            "The camera plug-in or the SDK (libdvp.so) cannot be loaded.");
    g_noSuchCamera = exception(m, "NoSuchCamera", bases(g_error, PyExc_LookupError),
                               "No camera has that name or index, or the name does not tell cameras apart.");
    g_settingsError = exception(m, "SettingsError", bases(g_error, PyExc_ValueError),
                                "A settings file or a value with an unknown key, a wrong type or a value out of range.");
    g_openError = exception(m, "OpenError", g_error, "The camera was found but could not be opened.");
    g_cameraLost = exception(m, "CameraLost", g_error, "The camera was lost and recovery has ended.");
    g_closed = exception(m, "CameraClosed", g_error, "The camera was closed.");
    g_timeout = exception(m, "Timeout", bases(g_error, PyExc_TimeoutError), "No new image came in time.");

    py::class_<Record>(m, "CameraRecord", "A camera discovery found.")
        .def_readonly("index", &Record::index, "Its place in the list discovery gives.")
        .def_readonly("name", &Record::name, "Its name, by which open() finds it.")
        .def_readonly("iid", &Record::iid, "The identifier of the plug-in that found it.")
        .def("__repr__", [](const Record &r) {
            return "CameraRecord(index=" + std::to_string(r.index) + ", name=" + std::string(py::repr(py::str(r.name))) + ")";
        });

    py::class_<Event>(m, "Event", "A loss, a return or the end of a recovery, as cam.events() gives them.")
        .def_readonly("kind", &Event::kind, "\"lost\", \"back\" or \"gone\" (recovery has ended).")
        .def_readonly("camera", &Event::camera, "The camera's name.")
        .def_readonly("attempts", &Event::attempts, "\"back\": the attempts it took.")
        .def_readonly("width", &Event::width, "\"back\": the image width now.")
        .def_readonly("height", &Event::height, "\"back\": the image height now.")
        .def("__repr__", [](const Event &e) {
            return "Event(kind=" + std::string(py::repr(py::str(e.kind))) + ", camera=" +
                   std::string(py::repr(py::str(e.camera))) + ")";
        });

    py::class_<Frames>(m, "Frames", "The images Camera.frames() gives.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Frames::next);

    py::class_<Camera> camera(m, "Camera", "An open camera; do3think.open() makes one. Usable from any thread.");
    camera.def("grab", &Camera::grab, py::arg("timeout") = 5.0,
               "grab(timeout=5.0) -> numpy.ndarray\n\n"
               "Waits for an image newer than the last one: uint8 (h, w, 4) in B, G, R, 0 order in colour,\n"
               "(h, w) in monochrome. timeout=None waits for ever. Raises Timeout, CameraLost once\n"
               "recovery has ended, or CameraClosed. While the camera recovers from a loss, the wait\n"
               "goes on; the GIL is released meanwhile.")
        .def(
            "frames",
            // Plain objects rather than optionals here: GCC 12 sees the optionals' casters as
            // maybe uninitialized.
            [](py::object self, const py::object &seconds, const py::object &count, const py::object &timeout) {
                const auto number = [](const py::object &o) {
                    return o.is_none() ? std::optional<double>() : std::optional<double>(o.cast<double>());
                };
                return Frames(std::move(self), number(seconds),
                              count.is_none() ? std::optional<long long>() : std::optional<long long>(count.cast<long long>()),
                              number(timeout));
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
        .def("__enter__", [](Camera &c) -> Camera & { return c; }, py::return_value_policy::reference)
        .def("__exit__", [](Camera &c, py::args) { c.close(); });
    for (const hostvocabulary::Entry &e : hostvocabulary::entries()) {
        if (e.parameter < 0 && e.switchIndex < 0)
            continue;
        const char *id = e.id;
        const std::string doc = std::string(e.meaning) +
                                (e.parameter >= 0 ? ", " + std::to_string(e.low) + " to " + std::to_string(e.high) +
                                                        " on the host's scale"
                                                  : std::string(" (bool)")) +
                                ". Reads give the value last set here, or None.";
        camera.def_property(
            id, [id](const Camera &c) { return c.get(id); }, [id](Camera &c, const py::object &v) { c.set(id, v); },
            doc.c_str());
    }

    m.def(
        "open",
        [](const std::optional<std::string> &name, const std::optional<int> &index, bool color,
           const std::optional<std::string> &settings, bool reconnect, double reconnectTimeout,
           const std::optional<std::string> &plugin, bool simulator, const std::optional<std::string> &sdk) {
            return std::make_unique<Camera>(name, index, color, settings, reconnect, reconnectTimeout, plugin,
                                            simulator, sdk);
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
    m.def("cameras", &cameras, py::kw_only(), py::arg("plugin") = py::none(), py::arg("simulator") = false,
          py::arg("sdk") = py::none(),
          "cameras(*, plugin=None, simulator=False, sdk=None) -> list[CameraRecord]\n\n"
          "Discovers the cameras (network cameras may be given addresses first). Raises LoadError.");
    m.attr("__version__") = DO3THINK_VERSION;
}
