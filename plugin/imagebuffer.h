// The camera's image buffers: 64-byte aligned, on cache lines, for the vector conversion and
// streaming stores; large ones on huge pages where the kernel gives them; freed by their owner.
#ifndef IMAGEBUFFER_H
#define IMAGEBUFFER_H

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeImageBuffer {
    void operator()(unsigned char *p) const { std::free(p); }
};
using ImageBuffer = std::unique_ptr<unsigned char[], FreeImageBuffer>;

// A zeroed, 64-byte aligned buffer of at least `bytes` (of 4 MiB and more: 2 MiB aligned and
// asked for on huge pages); null when the memory cannot be had.
ImageBuffer allocateImageBuffer(size_t bytes);

#endif
