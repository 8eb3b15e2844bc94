// Texts in the SDK's fixed-size record fields: NUL-terminated when shorter than the field, and
// filling it without a terminator otherwise. Read up to the first NUL, never past the field.
#ifndef RECORDTEXT_H
#define RECORDTEXT_H

#include <QString>

#include <cstring>

inline QString recordText(const char *field, size_t size)
{
    return QString::fromUtf8(field, int(strnlen(field, size)));
}

#endif
