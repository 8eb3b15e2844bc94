// Memory for a host's whole images, which GetImage copies frames into: 64-byte aligned, and
// from 4 MiB on 2 MiB aligned and asked for on huge pages, as the plug-in's own image buffers
// are. A frame's copy then walks a few TLB entries instead of thousands of 4 KiB pages.
#ifndef IMAGEMEMORY_H
#define IMAGEMEMORY_H

#include <cstddef>

namespace imagememory {

// At least `bytes` of memory, freed with std::free; `*allocated` (if given) receives how many
// bytes it really has. The first touch of each page is paid here, so no copy pays it later.
// Null when the memory cannot be had.
void *allocate(size_t bytes, size_t *allocated = nullptr);

} // namespace imagememory

#endif
