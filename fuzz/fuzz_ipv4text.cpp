// Address text conversion: any text converts without undefined behaviour, and every value that
// the input's first four bytes give survives the round trip through text.
#include "ipv4text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const unsigned int value = IPV4StringToInteger(text);
    (void)IPV4IntegerToString(value);
    if (size >= 4) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        if (IPV4StringToInteger(IPV4IntegerToString(v)) != v)
            std::abort();
    }
    return 0;
}
