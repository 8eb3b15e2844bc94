// Removal of the camera SDK's debug dump files, which otherwise pile up in root's home.
#ifndef DEBUGDUMPS_H
#define DEBUGDUMPS_H

// Deletes everything that the patterns "/root/*.dbgi" and "/root/*.mem" match, as "rm -rf" would,
// without a shell. Failures are ignored.
void removeDebugDumps();

#endif
