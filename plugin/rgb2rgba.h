// Conversion of 3-byte SDK pixels to the 4-byte pixels the host receives.
#ifndef RGB2RGBA_H
#define RGB2RGBA_H

#include "storepolicy.h"

#include <cstddef>

// For each of width x height pixels: dst bytes 0, 1, 2, 3 = src bytes 2, 1, 0 and 0. Rows are
// packed (3 * width source bytes, 4 * width destination bytes). Sizes of 0 or less write nothing.
// Uses the fastest byte shuffle the CPU has, with ordinary stores...
void RGB2RGBA(unsigned char *dst, unsigned char *src, int width, int height);
// ...or with the store kind that the caller chose (storepolicy.h).
void RGB2RGBA(unsigned char *dst, unsigned char *src, int width, int height, storepolicy::Store store);

namespace rgb2rgba {

enum class Path { Scalar, Ssse3, Avx2 };

bool supported(Path path);
// The path RGB2RGBA takes on this CPU.
Path best();
// One path, for tests and benchmarks, with stores of kind `store`.
void convert(Path path, unsigned char *dst, const unsigned char *src, size_t pixels, storepolicy::Store store);

} // namespace rgb2rgba

#endif
