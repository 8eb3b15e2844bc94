// The fuzz build's in-process address probe.
#include "inprocessprobe.h"

#include "arpprobe.h"

namespace {

const uint8_t *g_next = nullptr;
size_t g_left = 0;
QSet<QString> g_free;

} // namespace

namespace inprocessprobe {

void answerFrom(const uint8_t *data, size_t size)
{
    // Only the pointer is kept, so the caller's bytes must outlive the probes that follow.
    g_next = data;
    g_left = size;
    g_free.clear();
}

QSet<QString> answeredFree()
{
    return g_free;
}

} // namespace inprocessprobe

bool checkIPReachable(QString address)
{
    bool inUse = false;
    if (g_left > 0) {
        inUse = *g_next & 1;
        ++g_next;
        --g_left;
    }
    // An address stays in the set even if a later probe of it reads an odd byte.
    if (!inUse)
        g_free.insert(address);
    return inUse;
}
