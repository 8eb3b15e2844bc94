// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// An open camera of the module, over hostkit's camera session: grab() into numpy arrays, the
// vocabulary's values as attributes (checked as a settings file is), defaults, events and
// counts; usable and closable from any thread.
#ifndef PYDO3THINK_CAMERA_H
#define PYDO3THINK_CAMERA_H

#include "camerasession.h"
#include "hostmessages.h"
#include "cameraselection.h"
#include "discovery.h"
#include "errors.h"
#include "imagepool.h"
#include "numbers.h"
#include "paths.h"
#include "unlocked.h"

#include "hostvocabulary.h"
#include "settingsfile.h"

#include <QJsonObject>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pydo3think {

namespace py = pybind11;

// Values on the host's scales, checked as a settings file is.
inline const hostvocabulary::Entry &entryFor(const char *id)
{
    for (const hostvocabulary::Entry &e : hostvocabulary::entries())
        if (std::strcmp(e.id, id) == 0)
            return e;
    throw std::logic_error(id);
}

inline QJsonValue jsonOf(const py::handle &value, const hostvocabulary::Entry &e)
{
    // bool is a subclass of int in Python: each is taken only where it belongs, so that the
    // check names the wrong type.
    if (py::isinstance<py::bool_>(value))
        return e.kind == hostvocabulary::Kind::Integer ? QJsonValue(QJsonValue::Undefined) : QJsonValue(value.cast<bool>());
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
    return QJsonValue(QJsonValue::Undefined); // a wrong type
}

// A settings file's message as Python users read it: the keys listed where camhost's users are
// sent to its --help.
inline QString forPython(QString message)
{
    QStringList keys;
    for (const hostvocabulary::Entry &e : hostvocabulary::entries())
        if (e.isParameter() || e.isSwitch())
            keys << QLatin1String(e.id);
    return message.replace(QLatin1String("see --help"), keys.join(QLatin1String(", ")));
}

// The key's value checked by the settings file's rules; raises SettingsError naming the key
// (WrongSettingType for a wrong type).
inline void checkValue(const hostvocabulary::Entry &e, const py::handle &value)
{
    const QJsonValue json = jsonOf(value, e);
    if (json.isUndefined())
        raise(g_wrongSettingType, QStringLiteral("%1: expected %2, got %3")
                                   .arg(QLatin1String(e.id),
                                        e.kind == hostvocabulary::Kind::Integer ? QStringLiteral("an int")
                                                                                : QStringLiteral("a bool"),
                                        QString::fromStdString(py::str(py::type::of(value).attr("__name__")))));
    QJsonObject document;
    document[QLatin1String(e.initName)] = json;
    settingsfile::Settings ignored;
    QString error;
    if (!settingsfile::check(document, &ignored, &error))
        raise(g_settingsError, QStringLiteral("%1: %2").arg(QLatin1String(e.id), forPython(error)));
}

inline py::object pythonOf(const QJsonValue &v)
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

// How long a wait runs with the GIL released before Python's signals are looked at, so that
// Ctrl-C ends a long wait.
constexpr int kSignalCheckMs = 100;

// Discovery on a thread of its own, waited for with the GIL released and Python's signals looked
// at, so that Ctrl-C during a long address walk is delivered at once. Raises LoadError.
inline QVector<_cameraInfo> discoverCameras(const pluginloader::Choice &choice)
{
    QString error;
    const CameraPlugin *plugin;
    {
        Unlocked unlocked;
        plugin = pluginloader::load(choice, &error);
    }
    if (!plugin)
        raise(g_loadError, error);
    auto discovery = std::make_shared<Discovery>(*plugin);
    for (;;) {
        bool done;
        {
            Unlocked unlocked;
            done = discovery->waitFor(kSignalCheckMs);
        }
        if (done)
            return discovery->cameras();
        if (PyErr_CheckSignals() != 0) {
            // The walk goes on to its end on a thread of its own, which then drops it. That thread
            // takes this one's reference: were this one to drop the last, it would wait here
            // for the walk's end (the destructor joins the walk).
            std::thread([d = std::move(discovery)]() mutable { d.reset(); }).detach();
            throw py::error_already_set();
        }
    }
}

struct Event {
    std::string kind; // "lost", "back", "gone", "closed"
    std::string camera;
    int attempts = 0;
    int width = 0, height = 0;
    std::string reason; // "closed": what the plug-in said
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
            raise(g_wrongValue, QStringLiteral("index must be 0 or more, not %1").arg(*index));
        // As camhost refuses a name with --index: one of them would be ignored.
        if (name && index)
            raise(g_wrongValue, QStringLiteral("open() takes a camera name or index=, not both (got %1 and %2)")
                                        .arg(QString::fromStdString(py::repr(py::str(*name)))).arg(*index));
        o.color = color;
        o.reconnect = reconnect;
        if (!(reconnectTimeout >= 0 && reconnectTimeout <= 2e6))
            raise(g_wrongValue, QStringLiteral("reconnect_timeout must be 0 (forever) to 2e6 seconds"));
        o.recoveryMs = int(reconnectTimeout * 1000.0);
        if (reconnectTimeout > 0 && o.recoveryMs == 0)
            o.recoveryMs = 1;
        if (settings) {
            QString error;
            bool usage = false;
            if (!settingsfile::load(text(settings), {}, &o.settings, &error, &usage))
                raise(g_settingsError, forPython(error));
            o.hasSettings = true;
            restore_ = o.settings.restore;
        }
        {
            const QVector<_cameraInfo> found = discoverCameras(o.plugin);
            QString error;
            if (!cameraselection::select(found, o.camera, o.index, &o.record, &error))
                raise(g_noSuchCamera, error);
            o.hasRecord = true;
        }
        std::shared_ptr<Events> events = events_;
        session_ = std::make_shared<CameraSession>([events](const CameraSession::Event &e) {
            if (e.kind == CameraSession::Event::Attempt || e.kind == CameraSession::Event::Values)
                return;
            Event event;
            event.kind = e.kind == CameraSession::Event::Lost     ? "lost"
                         : e.kind == CameraSession::Event::Back   ? "back"
                         : e.kind == CameraSession::Event::Closed ? "closed"
                                                                  : "gone";
            event.camera = e.camera.toStdString();
            event.attempts = e.attempts;
            event.width = e.size.width();
            event.height = e.size.height();
            event.reason = e.reason.toStdString();
            std::lock_guard<std::mutex> locker(events->lock);
            if (e.kind == CameraSession::Event::Closed)
                events->closed = hostmessages::closedAtReset(e.camera, e.reason);
            events->queue.push_back(event);
        });
        QString error;
        CameraSession::Failure failure = CameraSession::Failure::None;
        bool opened;
        {
            Unlocked unlocked;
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
        if (session && forked())
            leave(std::move(session));
        else if (session && Py_IsInitialized()) {
            Unlocked unlocked;
            session->close();
            session.reset();
        }
    }

    void close()
    {
        std::shared_ptr<CameraSession> session = std::move(session_);
        if (!session)
            return; // a second close does nothing
        if (forked()) {
            session_ = std::move(session); // still the parent's: the child's calls go on saying so
            return;
        }
        Unlocked unlocked;
        session->close();
        session.reset(); // a grab on another thread holds its own reference until it returns
    }

    bool closed() const { return !session_; }

    std::string repr() const
    {
        const std::string name = py::repr(py::str(name_));
        std::shared_ptr<CameraSession> session = session_;
        if (!session)
            return "<do3think.Camera " + name + ", closed>";
        if (forked())
            return "<do3think.Camera " + name + ", of process " + std::to_string(owner_) + ">";
        const QSize size = session->size();
        return "<do3think.Camera " + name + (color_ ? ", colour, " : ", monochrome, ") +
               std::to_string(size.width()) + "x" + std::to_string(size.height()) +
               (session->recovering() ? ", recovering>" : ">");
    }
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
            raise(g_wrongValue, QStringLiteral("timeout must be 0 or more seconds, or None"));
        const auto since = std::chrono::steady_clock::now(); // the turn among waiting threads counts from here
        const qint64 publishedBefore = session->counts().published;
        const auto deadline = timeout ? since + std::chrono::microseconds(qint64(qMin(*timeout, 1e9) * 1e6))
                                      : std::chrono::steady_clock::time_point::max();
        for (;;) {
            const QSize size = session->size();
            const qint64 bytes = session->imageBytes();
            // The array is made before the wait and is ours alone until the frame is in; on every
            // way out but a frame it goes, and its buffer back to the pool.
            void *memory = nullptr;
            py::array image = wrap(size, bytes, &memory);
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
                    Unlocked unlocked;
                    result = session->nextFrame(static_cast<unsigned char *>(memory), bytes, int(slice), since);
                }
                if (result != CameraSession::Wait::TimedOut || lastSlice)
                    break;
                if (PyErr_CheckSignals() != 0)
                    throw py::error_already_set();
            }
            switch (result) {
            case CameraSession::Wait::Frame:
                return image;
            case CameraSession::Wait::Resized:
                continue; // the camera came back at another size: an array of the new one
            case CameraSession::Wait::TimedOut:
                if (session->recovering())
                    raise(g_timeout, QStringLiteral("camera %1: no new image within %2 s: the camera was lost and is "
                                                    "being re-opened (cam.events() tells its return; "
                                                    "grab(timeout=None) waits for it)")
                                         .arg(QString::fromStdString(name_)).arg(timeout.value_or(0)));
                raise(g_timeout, timedOut(*session, timeout.value_or(0), session->counts().published - publishedBefore));
            case CameraSession::Wait::Interrupted:
            case CameraSession::Wait::Ended:
                if (const QString closed = closedByPlugin(); !closed.isEmpty())
                    raise(g_closed, closed);
                if (!session_)
                    raise(g_closed, QStringLiteral("camera %1 was closed").arg(QString::fromStdString(name_)));
                raise(g_cameraLost, QStringLiteral("camera %1 was lost and did not come back; check its cable and "
                                                   "power, then open it again")
                                        .arg(QString::fromStdString(name_)));
            }
        }
    }

    void set(const char *id, const py::object &given)
    {
        std::shared_ptr<CameraSession> session = open();
        const hostvocabulary::Entry &e = entryFor(id);
        const py::object value = whole(given);
        checkValue(e, value);
        session->set(e, e.isParameter() ? value.cast<int>() : int(value.cast<bool>()));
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
            Unlocked unlocked;
            values = session->restoreDefaults(restore_);
        }
        if (const QString closed = closedByPlugin(); !closed.isEmpty())
            raise(g_closed, closed);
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
        QString closed; // why the plug-in closed the camera, once it has
    };

    // Why a grab's wait ran out, as far as the camera tells it: its trigger mode, or how many
    // images it published meanwhile (which went to other threads waiting on it).
    QString timedOut(const CameraSession &session, double seconds, qint64 published) const
    {
        const QString start = QStringLiteral("camera %1: no new image within %2 s: ").arg(QString::fromStdString(name_)).arg(seconds);
        const hostvocabulary::Entry &trigger = hostvocabulary::entry(hostvocabulary::Switch::TriggerMode);
        if (session.requested().value(QLatin1String(trigger.initName)).toBool())
            return start + QStringLiteral("the camera is in trigger mode and delivers an image only for a trigger, "
                                          "which the plug-in does not send (grab(timeout=None) waits for ever)");
        if (published <= 0)
            return start + QStringLiteral("the camera published no image in that time");
        return start + QStringLiteral("the camera published %1 image(s) in that time, each taken by another thread "
                                      "waiting on it")
                           .arg(published);
    }

    QString closedByPlugin() const
    {
        std::lock_guard<std::mutex> locker(events_->lock);
        return events_->closed;
    }

    // A process made by fork() has a copy of the camera without the session's thread, which
    // stays in the parent: the copy is left alone, never closed nor destroyed.
    bool forked() const { return getpid() != owner_; }
    static void leave(std::shared_ptr<CameraSession> session) { new std::shared_ptr<CameraSession>(std::move(session)); }

    std::shared_ptr<CameraSession> open() const
    {
        if (forked() && session_)
            raise(g_error, QStringLiteral("camera %1 belongs to process %2, and this process was forked from it; "
                                          "open the camera in one process only")
                               .arg(QString::fromStdString(name_)).arg(owner_));
        std::shared_ptr<CameraSession> session = session_;
        if (!session)
            raise(g_closed, QStringLiteral("camera %1 is closed; open it again with do3think.open()")
                                .arg(QString::fromStdString(name_)));
        return session;
    }

    // An array over a buffer of the pool, which owns the buffer through a capsule that gives it
    // back; `memory` is the buffer.
    py::array wrap(QSize size, qint64 bytes, void **memory)
    {
        struct Owner {
            std::shared_ptr<BufferPool> pool;
            size_t bytes;
            void *memory = nullptr;
            ~Owner()
            {
                if (memory)
                    pool->give(memory, bytes);
            }
        };
        std::unique_ptr<Owner> owner(new Owner{pool_, size_t(bytes)});
        void *taken = owner->memory = pool_->take(size_t(bytes));
        if (!taken)
            throw std::bad_alloc();
        py::capsule base(owner.get(), [](void *p) { delete static_cast<Owner *>(p); });
        owner.release(); // the capsule's now
        *memory = taken;
        const py::ssize_t h = size.height(), w = size.width();
        if (color_)
            return py::array(py::dtype::of<uint8_t>(), {h, w, py::ssize_t(4)}, {w * 4, py::ssize_t(4), py::ssize_t(1)},
                             taken, base);
        return py::array(py::dtype::of<uint8_t>(), {h, w}, {w, py::ssize_t(1)}, taken, base);
    }

    std::shared_ptr<Events> events_;
    std::shared_ptr<BufferPool> pool_;
    std::shared_ptr<CameraSession> session_;
    std::string name_;
    bool color_;
    const pid_t owner_ = getpid();
    QJsonObject restore_; // the settings' keys a reset reads
};

} // namespace pydo3think

#endif
