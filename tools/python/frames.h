// Python's headers come before Qt's, whose "slots" macro would break them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// Camera.frames(): the images grab() gives, until a time or a count runs out.
#ifndef PYDO3THINK_FRAMES_H
#define PYDO3THINK_FRAMES_H

#include "camera.h"

#include <chrono>
#include <optional>

namespace pydo3think {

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
            raise(g_wrongValue, QStringLiteral("seconds must be 0 or more, or None"));
        if (count.value_or(0) < 0)
            raise(g_wrongValue, QStringLiteral("count must be 0 or more, or None"));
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

} // namespace pydo3think

#endif
