// The fuzz build's address probe: checkIPReachable answers from bytes the fuzz target hands it
// and starts no process. A shared library, so that the fuzz target and the plug-in module built
// with it share one set of answers.
#ifndef INPROCESSPROBE_H
#define INPROCESSPROBE_H

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace inprocessprobe {

// The answers of the next probes: each probe takes one byte, odd meaning the address is in use;
// when the bytes run out, every further address is free. Forgets what was probed.
void answerFrom(const uint8_t *data, size_t size);
// Addresses that were probed and answered free since the last answerFrom.
QSet<QString> answeredFree();

} // namespace inprocessprobe

#endif
