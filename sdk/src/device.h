// The device model of one simulated camera: its configuration, parameter values and states,
// network record and frame faults. Guarded by the camera's lock; its connection and network
// record by the simulator's registry lock.
#ifndef CAMSIM_DEVICE_H
#define CAMSIM_DEVICE_H

#include "dvpcamera.h"
#include "scenario.h"
#include "testpattern.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace camsim {

// The lock of one camera: its values and the sessions of its handles, and the wake-up of the
// calls that wait on them. Every camera has its own, unless the scenario asks for one shared
// lock ("locks": "global").
struct CameraLock {
    std::mutex mutex;
    std::condition_variable changed;
};

struct Device {
    Device(CameraConfig cfg, const SdkBehaviour &sdk, std::shared_ptr<CameraLock> shared);

    // Values, states and target format as the camera has them after power-up.
    void loadDefaults();
    // dvpLoadDefault: the power-on values, and the region the defaults carry.
    void loadDefaultsWithRegion();
    PatternLook look(int32_t format) const;
    // A camera with a link holds its address on that interface; moveLink puts the stored
    // address there (a written configuration takes effect at once).
    bool hasLink() const;
    void moveLink();
    int64_t framePeriodNs() const;

    CameraConfig config;
    const SdkBehaviour behaviour; // of the scenario that made the camera
private:
    CameraLock ownLock_;                      // a member: no allocation per camera
    const std::shared_ptr<CameraLock> shared_; // the scenario's one lock, when it has one
public:
    CameraLock *const lock;
    bool connected = true;
    const int32_t scenarioWidth, scenarioHeight; // the region before any change

    int32_t targetFormat = DVP_FORMAT_RGB24;
    double exposure = 0;
    float gain = 0;
    int32_t sharpness = 0, contrast = 0, gamma = 0;
    bool gammaState = false, contrastState = false, sharpnessState = false;
    bool flipHorizontal = false, flipVertical = false, trigger = false;
    int32_t triggerSource = 0;
    int32_t aeOperation = -1;
    uint32_t linkTimeout = 0;
    std::string hdrEnable = "false";

    dvpNetConfig network{}; // stored configuration, also the source of every read

    bool stalled = false;
    int32_t overrideFormat = 0;
    int overrideFrames = 0;
    int32_t reportedStreamState = -1;
    int32_t returnWidth = 0, returnHeight = 0; // taken at the next reconnect, when set
    uint64_t pendingTriggers = 0; // in trigger mode, the frames triggered and not yet delivered
    uint64_t framesDelivered = 0;
};

// Copies `text` into a fixed text field: NUL-terminated when shorter than the field, cut
// without a terminator when it fills the field.
void copyField(char *field, size_t size, const std::string &text);
std::string fieldText(const char *field, size_t size);

} // namespace camsim

#endif
