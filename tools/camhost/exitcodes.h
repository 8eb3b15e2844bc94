// camhost's exit codes: one table, which --help prints and the README follows.
#ifndef CAMHOST_EXITCODES_H
#define CAMHOST_EXITCODES_H

#include <QString>
#include <QStringList>

// Pairs each exit code with the sentence the help text shows for it. The enum gives the numbers
// that commands return, kExitCodes repeats them with their meanings, and exitCodeTable() turns
// that array into text in the array's order. The array is not derived from the enum, so a new code
// needs a row of its own to be listed.
enum ExitCode {
    Done = 0,
    Usage = 1,
    PluginError = 2,
    UnknownCamera = 3,
    CameraError = 4,
    SettingsError = 5,
    OutputError = 6,
    CameraGone = 7,
    CheckFailed = 8,
    SignalBase = 128, // + the signal's number
};

struct ExitCodeMeaning {
    int code;
    const char *meaning;
};

constexpr ExitCodeMeaning kExitCodes[] = {
    {Done, "done"},
    {Usage, "bad usage"},
    {PluginError, "the plug-in cannot be loaded"},
    {UnknownCamera, "no such camera, a camera name that is also another camera's index, or two cameras that share a name"},
    {CameraError, "the camera failed to open, start or deliver, or its image does not fit in memory"},
    {SettingsError, "the settings file is unreadable, not a regular file, too large, not JSON, or has a bad key"},
    {OutputError, "an output file is not writable, already there, or something other than a file, or standard output cannot be written"},
    {CameraGone, "the camera was lost and did not come back"},
    {CheckFailed, "check: a conformance case failed"},
    {SignalBase, "+ N: ended by signal N (129 HUP, 130 INT, 143 TERM), after closing the camera; during discovery at once"},
};

inline QString exitCodeTable()
{
    QStringList lines;
    // The code is right-aligned to three characters, so 0 and 128 line up and the meanings start
    // in one column.
    for (const ExitCodeMeaning &e : kExitCodes)
        lines << QStringLiteral("  %1  %2").arg(e.code, 3).arg(QLatin1String(e.meaning));
    return lines.join('\n');
}

#endif
