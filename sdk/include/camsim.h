// Control API of the simulated camera SDK, for tests, demos and tools: load scenarios, disconnect
// and reconnect cameras, inject faults, read the call journal and the cameras' state, and render
// the frames the simulator delivers. Not part of the camera SDK's own interface.
#ifndef CAMSIM_H
#define CAMSIM_H

#include "dvpcamera.h"

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

// Replaces all simulated cameras by those of a scenario (see sdk/README.md). Open handles become
// those of lost cameras until they are closed. On a parse error nothing changes, the error is returned and false is the result.
bool loadScenario(const std::string &json, std::string *error = nullptr);
bool loadScenarioFile(const std::string &path, std::string *error = nullptr);
// The built-in scenario: two USB cameras, one colour and one monochrome.
std::string defaultScenarioJson();
// Back to the built-in scenario, with no faults and an empty journal.
void reset();

// Disconnect: after delayMs, the camera leaves the camera list, its handles turn invalid and the
// registered disconnect callbacks run on the simulator's event thread. Reconnect: it is listed
// again and can be opened anew. Both return false for an unknown name.
bool disconnect(const std::string &name, int delayMs = 0);
bool reconnect(const std::string &name, int delayMs = 0);

// A fault makes matching calls return `status` without doing anything; it writes no out-parameter
// unless the scenario asks failed calls to ("failedCalls": "write", see sdk/README.md).
// With `disconnect` set it instead disconnects that camera just before the matching call, which
// then runs as usual: a loss between any two SDK calls. With `delayMs` set the call waits that
// long and then runs as usual: a slow SDK.
struct Fault {
    std::string function;          // e.g. "dvpGetStreamState"
    int32_t status = DVP_STATUS_UNKNOWN;
    int64_t index = -1;            // dvpEnum / dvpConfigEx: only this camera index; -1 any
    uint32_t handle = 0;           // calls taking a handle: only this handle; 0 any
    int64_t command = -1;          // dvpConfigEx: only this command; -1 any
    int count = -1;                // the next `count` matching calls; -1 until cleared
    std::string disconnect;        // a camera name: disconnect it instead of failing the call
    int delayMs = 0;               // a slow call: wait this long first, then run it (no failure)
};
void injectFault(const Fault &fault);
void clearFaults();

// Calls every callback registered on the camera's open handle with `event` and `param`, on the
// simulator's event thread, as an SDK may for events other than a disconnection; returns once
// they have run. False for an unknown camera or one without an open handle.
bool raiseEvent(const std::string &name, dvpEvent event, int32_t param = 0);

// Trigger mode: while a camera's trigger state is on (dvpSetTriggerState), dvpGetFrame delivers
// a frame only for a trigger, and waits its timeout otherwise. The SDK interface the plug-in
// uses has no trigger call, so triggers come from here: `count` more frames. False for an
// unknown camera or one not in trigger mode (the trigger is then lost, as a camera's would be).
bool trigger(const std::string &name, int count = 1);

// The camera's next reconnect brings it back with a region of width x height (1 to 65536 each),
// as a camera reconfigured while it was away would be; false for an unknown name or size.
bool returnAtResolution(const std::string &name, int32_t width, int32_t height);

// Frame faults of one camera: a stall makes dvpGetFrame wait its whole timeout and fail; a format
// override delivers the next `frames` frames in `format` instead of the target format.
bool stallFrames(const std::string &name, bool stalled);
bool overrideFrameFormat(const std::string &name, int32_t format, int frames);
// Makes dvpGetStreamState report `state` for the camera's handles; -1 reports the real state.
bool reportStreamState(const std::string &name, int32_t state);

// The journal: every SDK call with its input arguments, in call order, e.g.
// "dvpSetAnalogGain(1, 8.5)". Floats are written with 9 significant digits, doubles with 17.
struct Call {
    std::string function;
    std::string text;   // function and arguments
    int64_t atNs = 0;   // steady-clock time of the call
};
std::vector<Call> journal();
// The journal's texts, of the calls whose function name starts with `prefix`.
std::vector<std::string> journalTexts(const std::string &prefix = std::string());
void clearJournal();

struct CameraState {
    std::string name;
    bool connected = false;
    bool open = false;
    bool streaming = false;
    uint32_t handle = 0;          // of the open session; 0 when closed
    int32_t width = 0, height = 0;
    int32_t targetFormat = 0;
    double exposure = 0;
    float gain = 0;
    int32_t sharpness = 0, contrast = 0, gamma = 0;
    bool gammaState = false, contrastState = false, sharpnessState = false;
    bool flipHorizontal = false, flipVertical = false, trigger = false;
    int32_t triggerSource = 0, aeOperation = -1;
    uint32_t linkTimeout = 0;
    std::string hdrEnable;
    std::string address, netmask, mode, hostAddress; // network cameras
    uint64_t framesDelivered = 0;
};
bool cameraState(const std::string &name, CameraState *state);
// Every camera's state, in the scenario's order.
std::vector<CameraState> cameraStates();

// The frame the simulator delivers for `frameId` in `format` with the camera's current
// parameters, stamp included.
std::vector<uint8_t> renderFrame(const std::string &name, int32_t format, uint64_t frameId);

// Every delivered frame carries the low 32 bits of its frame id in its first four and in its last
// four pixels: pixel i holds byte i (little-endian) in every channel. Reads either stamp from an
// image of `pixels` pixels of `bytesPerPixel` bytes; a torn image has differing stamps.
uint32_t readStamp(const unsigned char *image, int64_t pixels, int bytesPerPixel, bool last);

// A camera with "frameNumber" in its scenario draws the low 24 bits of each frame's id as a band
// of black and white cells along the top of the picture, which survives lossy encoding. Reads it
// from a picture as any client decodes it: `channels` 1 (grey) or 3 or 4 (RGB, BGR, with or
// without a fourth byte), rows `stride` bytes apart. -1 when no number can be read from it.
int64_t readFrameNumber(const unsigned char *image, int width, int height, int channels,
                        int64_t stride);

} // namespace camsim

#endif // CAMSIM_H
