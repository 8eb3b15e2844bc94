// Conversion of 3-byte SDK pixels to the 4-byte pixels the host receives.
#ifndef RGB2RGBA_H
#define RGB2RGBA_H

// For each of width x height pixels: dst bytes 0, 1, 2, 3 = src bytes 2, 1, 0 and 0. Rows are
// packed (3 * width source bytes, 4 * width destination bytes). Sizes of 0 or less write nothing.
void RGB2RGBA(unsigned char *dst, unsigned char *src, int width, int height);

#endif
