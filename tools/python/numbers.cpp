// The module's numeric arguments.
#include "numbers.h"

#include "errors.h"

#include <cmath>
#include <limits>

namespace py = pybind11;

namespace pydo3think {

namespace {

// Checks numbers from Python by hand, so that failures raise the module's exceptions and name the
// argument, as in "timeout must be a number of seconds or None, not str". Both seconds() and
// count() give an empty optional for an accepted None and refuse bools explicitly, since Python's
// bool is a subclass of int. count() first passes its value through whole(), so 3.0 counts as 3.
[[noreturn]] void wrongType(const py::handle &value, const char *name, const char *wanted)
{
    raise(g_wrongType, QStringLiteral("%1 must be %2, not %3")
                           .arg(QLatin1String(name), QLatin1String(wanted),
                                QString::fromStdString(py::str(py::type::of(value).attr("__name__")))));
}

} // namespace

py::object whole(const py::handle &value)
{
    if (py::isinstance<py::float_>(value)) {
        const double d = PyFloat_AsDouble(value.ptr());
        // Infinity equals its own floor, so isfinite() must keep it from PyLong_FromDouble, which
        // would fail on it.
        if (std::isfinite(d) && d == std::floor(d))
            return py::reinterpret_steal<py::object>(PyLong_FromDouble(d == 0 ? 0.0 : d));
    }
    return py::reinterpret_borrow<py::object>(value);
}

std::optional<double> seconds(const py::handle &value, const char *name, bool orNone)
{
    if (orNone && value.is_none())
        return std::nullopt;
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)))
        wrongType(value, name, orNone ? "a number of seconds or None" : "a number of seconds");
    const double d = PyFloat_AsDouble(value.ptr());
    // -1.0 is also a valid input, so only a pending Python error tells a failure apart. It is
    // cleared before the comparison: 10**400 then gives inf and -10**400 gives -inf.
    if (d == -1.0 && PyErr_Occurred()) { // an int past a double's range
        PyErr_Clear();
        return py::int_(0) < py::reinterpret_borrow<py::object>(value) ? std::numeric_limits<double>::infinity()
                                                                      : -std::numeric_limits<double>::infinity();
    }
    return d;
}

std::optional<long long> count(const py::handle &value, const char *name, long long high)
{
    if (value.is_none())
        return std::nullopt;
    const py::object n = whole(value);
    if (py::isinstance<py::bool_>(n) || !(py::isinstance<py::int_>(n) || py::isinstance<py::float_>(n)))
        wrongType(value, name, "an int or None");
    const auto outOfRange = [&] {
        raise(g_wrongValue, QStringLiteral("%1 must be a whole number from 0 to %2 or None, not %3")
                                    .arg(QLatin1String(name)).arg(high)
                                    .arg(QString::fromStdString(py::repr(value))));
    };
    // whole() leaves 2.5, nan and inf as floats, so they end here as wrong values, not wrong
    // types.
    if (!py::isinstance<py::int_>(n))
        outOfRange(); // a float that is no whole number
    int overflow = 0;
    // An int too big for long long, such as 2**70, sets overflow and no Python error, so it gets
    // the same WrongValue as -1.
    const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow != 0 || v < 0 || v > high)
        outOfRange();
    return v;
}

} // namespace pydo3think
