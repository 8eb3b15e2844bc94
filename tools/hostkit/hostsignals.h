// The signals that end a host (INT, TERM, HUP): remembered from the handler on, so that a host
// ends its work with 128 + the signal after closing its camera; and, for a host whose thread
// waits elsewhere (an event loop), told through a callback on a thread of their own.
#ifndef HOSTSIGNALS_H
#define HOSTSIGNALS_H

#include <functional>

namespace hostsignals {

// Installs the handlers; `arrived`, if given, is called for each signal on a watcher thread.
// Once per process, first thing.
void install(std::function<void(int signal)> arrived = {});
// The first signal that asked the host to end, or 0.
int received();

} // namespace hostsignals

#endif
