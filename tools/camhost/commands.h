// camhost's commands, each a function over the loaded plug-in and the parsed options.
#ifndef CAMHOST_COMMANDS_H
#define CAMHOST_COMMANDS_H

#include "cameraplugin.h"
#include "pluginloader.h"
#include "settingsfile.h"

#include <QString>

struct Options {
    QString command;
    QString camera;      // the CAMERA argument: a name, or an index (see selectCamera)
    int index = -1;      // --index N
    bool json = false;
    bool color = true;   // --mono for 1-byte images
    bool overwrite = false;
    bool reconnect = true;
    bool interactive = false;
    bool details = false; // list --details
    bool hasSettings = false;
    settingsfile::Settings settings;
    int frames = 1;
    bool hasFrames = false; // --frames given (stream stops after that many)
    double seconds = -1; // stream: until interrupted
    bool hasOut = false;
    QString out;
    QString format = QStringLiteral("png"); // png, pnm, pgm, ppm, tiff or tif
    QString name;        // grab --name: a file name pattern in which # is the image's number
    pluginloader::Choice plugin; // the plug-in file, and the simulated SDK or another one to load first
    bool simulator = false;      // --simulator given
};

// Most images grab takes in one run, and the longest stream in seconds.
constexpr int kMaxFrames = 100000;
constexpr double kMaxSeconds = 1e7;

int runList(const CameraPlugin &plugin, const Options &options);
int runGrab(const CameraPlugin &plugin, const Options &options);
int runStream(const CameraPlugin &plugin, const Options &options);
int runDefaults(const CameraPlugin &plugin, const Options &options);
int runCheck(const CameraPlugin &plugin, const Options &options);

#endif
