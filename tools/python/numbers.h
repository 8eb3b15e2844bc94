// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/pybind11.h>

// The module's numeric arguments taken from any Python object: a wrong type raises WrongType
// (a TypeError), a value that is no whole number where one is wanted ValueError, and a float
// that is a whole number is that number.
#ifndef PYDO3THINK_NUMBERS_H
#define PYDO3THINK_NUMBERS_H

#include <optional>

namespace pydo3think {

// An int for a float that is a whole number (32.0 is 32, -0.0 is 0); else the value itself.
pybind11::object whole(const pybind11::handle &value);
// Seconds: an int or a float (inf and numbers past a double's range as +-inf), or None when
// `orNone`.
std::optional<double> seconds(const pybind11::handle &value, const char *name, bool orNone);
// A count or an index: an int, or a float that is a whole number, from 0 to `high`, or None.
std::optional<long long> count(const pybind11::handle &value, const char *name, long long high);

} // namespace pydo3think

#endif
