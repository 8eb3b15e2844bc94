// Arithmetic of the mapping between the host's parameter scales and a camera's ranges. Every
// multiplication and addition rounds to its own type: this code is built without contraction
// into fused multiply-adds, and float expressions must not be evaluated in wider precision.
#ifndef SCALING_H
#define SCALING_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round to float at every step");

namespace scaling {

// Truncation toward zero; values beyond the 32-bit range saturate and NaN gives 0, so that no
// conversion is undefined.
inline int32_t truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483649.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Step of an integer parameter: (upper - lower) / fullScale, rounded to float. The difference is
// formed in 64 bits so that no range makes it overflow.
inline float integerStep(int32_t lower, int32_t upper, double fullScale)
{
    return static_cast<float>(static_cast<double>(int64_t(upper) - int64_t(lower)) / fullScale);
}

// Host value to SDK value of an integer parameter.
inline int32_t integerToCamera(int32_t value, int32_t lower, float step)
{
    float x = step * static_cast<float>(value);
    x = x + static_cast<float>(lower);
    return truncateToInt(x);
}

// SDK value to host value of an integer parameter; an empty range reads back as 0.
inline int32_t integerToHost(int32_t current, int32_t lower, float step)
{
    if (step == 0.0f)
        return 0;
    const float offset = static_cast<float>(int64_t(current) - int64_t(lower));
    return truncateToInt(offset / step);
}

constexpr float kGainStepFactor = 0.015625f; // 1 / 64, the gain scale's full value

inline float gainStep(float lower, float upper)
{
    return (upper - lower) * kGainStepFactor;
}

inline float gainToCamera(int32_t value, float lower, float step)
{
    float gain = step * static_cast<float>(value);
    gain = gain + lower;
    return gain;
}

inline int32_t gainToHost(float current, float lower, float step)
{
    if (step == 0.0f)
        return 0;
    return truncateToInt((current - lower) / step);
}

// Exposure: the host's unit is a thousandth of the SDK's. The product is formed exactly, so
// host values beyond the 32-bit range of the product are not wrapped.
inline double exposureToCamera(int32_t value)
{
    return static_cast<double>(value) * 1000.0;
}

inline int32_t exposureToHost(double current)
{
    return truncateToInt(current / 1000.0);
}

} // namespace scaling

#endif
