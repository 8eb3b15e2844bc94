// Probe of an IPv4 address with the arping tool: only an unanswered probe ("Timeout") counts as
// free; every other outcome, failures to run the tool included, counts as in use.
#ifndef ARPPROBE_H
#define ARPPROBE_H

#include <QString>

// True when the address counts as in use. Runs "arping -c 1 -w 1 ADDRESS" from PATH and blocks
// until it ends (at most 30 s to start and 10 s to finish); no child outlives the call.
// Defined in arpprobe.cpp, which the plug-in links on its own (see CMakeLists.txt).
bool checkIPReachable(QString address);
// False when a line of the tool's output contains "Timeout".
bool checkArpReturn(QString output);

#endif
