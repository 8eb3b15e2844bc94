// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// The module's exceptions, registered as Python classes under do3think.Error.
#ifndef PYDO3THINK_ERRORS_H
#define PYDO3THINK_ERRORS_H

#include <QString>

namespace pydo3think {

extern PyObject *g_error, *g_loadError, *g_noSuchCamera, *g_settingsError, *g_openError, *g_cameraLost, *g_closed,
    *g_timeout, *g_wrongType, *g_wrongValue, *g_wrongSettingType;

// Sets the Python exception and unwinds to pybind11, which hands it to Python.
[[noreturn]] void raise(PyObject *type, const QString &message);
// Makes the classes in the module.
void defineErrors(pybind11::module_ &m);

} // namespace pydo3think

#endif
