// Makes GetImage's colour pixels (B, G, R and a zero byte) opaque BGRA: the fourth byte 255.
#ifndef DO3THINK_OPAQUE_H
#define DO3THINK_OPAQUE_H

#include <cstddef>

void makeOpaque(unsigned char *pixels, size_t count);

#endif
