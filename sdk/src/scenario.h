// Scenario files: the list of simulated cameras with their sizes, rates, ranges and network records.
#ifndef CAMSIM_SCENARIO_H
#define CAMSIM_SCENARIO_H

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

template <typename T>
struct Range {
    T min;
    T max;
    T defaultValue;
};

struct NetworkConfig {
    std::string mac, address, netmask, gateway, mode, hostAddress;
    // The camera's own interface, when it lives on a (virtual) network: its address is held
    // there, and moves there when the configuration is written.
    std::string linkNamespace, linkInterface;
};

struct CameraConfig {
    std::string name;
    std::string vendor = "Do3think";
    std::string model = "SIM";
    std::string serialNumber;
    std::string uniqueId;
    int32_t width = 640;
    int32_t height = 480;
    bool color = true;
    bool frameNumber = false; // frames show their number (see NumberBand)
    double fps = 30.0;
    bool connected = true;
    Range<double> exposure{20.0, 1000000.0, 20000.0};
    Range<float> gain{1.0f, 16.0f, 1.0f};
    Range<int32_t> sharpness{0, 100, 50};
    Range<int32_t> contrast{0, 100, 50};
    Range<int32_t> gamma{1, 1000, 100};
    bool hasNetwork = false;
    NetworkConfig network;
};

// How the simulated SDK behaves where SDKs differ and the contract leaves it open.
struct SdkBehaviour {
    // A lost camera's handle: false, dvpIsValid reports it invalid; true, it stays valid and
    // calls on it fail.
    bool lostHandleValid = false;
    // dvpGetFrame on a stopped stream: false, it fails at once; true, it waits its timeout (or
    // until the stream runs again, the handle closes or the camera is lost).
    bool stoppedStreamWaits = false;
    // A camera that comes back after a disconnect (a power loss): true, with its power-on
    // defaults; false, with the values and states it had.
    bool returnWithDefaults = true;
    // A lost camera's dvpGetFrame, dvpClose and an open that finds no camera: false, they fail
    // at once; true, they take the time a network SDK takes to find out (the call's timeout,
    // the link timeout, a discovery).
    bool lostCallsWait = false;
    // The region dvpLoadDefault gives an open camera: its own, or a smaller or a larger one.
    enum class DefaultRegion { Same, Smaller, Larger };
    DefaultRegion defaultRegion = DefaultRegion::Same;
    // A failed call: false, it leaves its out-parameters alone; true, it fills them with
    // plausible wrong values (another camera's handle or record, a count of 3).
    bool failedCallsWrite = false;
    // Calls on different cameras: false, each camera has its own lock and they run at the same
    // time; true, every camera's calls share one lock.
    bool globalLock = false;
};

// Applies the choices of an "sdk" object (see sdk/README.md) over `behaviour`.
bool parseBehaviourText(const std::string &json, SdkBehaviour *behaviour, std::string *error);
// The behaviour a scenario starts from: the defaults, with DVP_SIM_SDK's choices over them.
SdkBehaviour baseBehaviour();

// A timed disconnect or reconnect, counted from the moment the scenario is loaded, or at a time
// of the system clock (Unix time in ms) that several processes share; a reconnect may bring the
// camera back at another size.
struct ScenarioEvent {
    int afterMs = 0;
    int64_t atUnixMs = -1;
    bool connect = false;
    std::string camera;
    int32_t width = 0, height = 0;
};

// Parses a scenario document; on failure returns false and says why in `error`.
bool parseScenario(const std::string &json, std::vector<CameraConfig> *cameras, std::string *error,
                   std::vector<ScenarioEvent> *events = nullptr, SdkBehaviour *behaviour = nullptr);

const char *defaultScenario();

// Scenario files are small: larger ones, and anything but a regular file, are refused.
constexpr long long kMaxScenarioBytes = 4LL << 20;
// Reads a scenario file whole, without blocking on a FIFO or device; false with the reason.
bool readScenarioFile(const std::string &path, std::string *text, std::string *error);

} // namespace camsim

#endif
