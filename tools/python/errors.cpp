// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// The module's exceptions.
#include "errors.h"

namespace py = pybind11;

namespace pydo3think {

// Creates the Python exception classes and throws them from C++. The pointers are null until
// defineErrors() fills them, and raise() needs one of them with the GIL held. Each class made
// becomes a module attribute, while the global keeps a reference of its own. Classes are made base
// first, as later ones name earlier ones as parents.
PyObject *g_error, *g_loadError, *g_noSuchCamera, *g_settingsError, *g_openError, *g_cameraLost, *g_closed,
    *g_timeout, *g_wrongType, *g_wrongValue, *g_wrongSettingType;

void raise(PyObject *type, const QString &message)
{
    // The error must be set before the throw: error_already_set takes over whatever Python error
    // is pending when it is constructed.
    PyErr_SetString(type, message.toUtf8().constData());
    throw py::error_already_set();
}

namespace {

PyObject *exception(py::module_ &m, const char *name, PyObject *base, const char *doc)
{
    PyObject *type = PyErr_NewExceptionWithDoc((std::string("do3think.") + name).c_str(), doc, base, nullptr);
    m.add_object(name, py::handle(type));
    return type;
}

// release() hands the tuple's reference to the caller; without it the tuple would be freed on
// return.
PyObject *bases(PyObject *a, PyObject *b)
{
    return py::make_tuple(py::handle(a), py::handle(b)).release().ptr();
}

} // namespace

void defineErrors(py::module_ &m)
{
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
    g_wrongType = exception(m, "WrongType", bases(g_error, PyExc_TypeError), "An argument of a wrong type.");
    g_wrongValue = exception(m, "WrongValue", bases(g_error, PyExc_ValueError), "An argument's value out of range.");
    // Both parents must exist by now. Python code can catch this one as SettingsError, WrongType,
    // ValueError or TypeError.
    g_wrongSettingType = exception(m, "WrongSettingType", bases(g_settingsError, g_wrongType),
                                   "A camera's value of a wrong type.");

}

} // namespace pydo3think
