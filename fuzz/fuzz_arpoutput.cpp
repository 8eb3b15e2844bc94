// The probe's output check: false exactly when the text holds "Timeout" somewhere.
#include "arpprobe.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLocal8Bit(reinterpret_cast<const char *>(data), int(size));
    if (checkArpReturn(text) == text.contains(QLatin1String("Timeout")))
        std::abort();
    return 0;
}
