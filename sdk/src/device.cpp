// The device model of one simulated camera.
#include "device.h"

#include "netlink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace camsim {

// Keeps one camera's settings and works out from them what a frame needs: the pattern's look and
// the time between frames. Construction takes over the configuration, loads the power-on values,
// then fills the network record, which for a camera with a link is matched with the address on its
// interface. The other members read `config`, not `cfg`, which has been moved from by then.
// Nothing here takes the camera's lock, so callers must hold it where the values are shared.
Device::Device(CameraConfig cfg, const SdkBehaviour &sdk, std::shared_ptr<CameraLock> shared)
    : config(std::move(cfg)),
      behaviour(sdk),
      shared_(std::move(shared)),
      lock(shared_ ? shared_.get() : &ownLock_),
      connected(config.connected),
      scenarioWidth(config.width),
      scenarioHeight(config.height)
{
    loadDefaults();
    if (config.hasNetwork) {
        const NetworkConfig &n = config.network;
        copyField(network.mac, sizeof network.mac, n.mac);
        copyField(network.address, sizeof network.address, n.address);
        copyField(network.netmask, sizeof network.netmask, n.netmask);
        copyField(network.gateway, sizeof network.gateway, n.gateway);
        copyField(network.mode, sizeof network.mode, n.mode);
        copyField(network.hostAddress, sizeof network.hostAddress, n.hostAddress);
        if (hasLink()) {
            // The interface is the camera's memory: what it holds is the camera's address (a
            // configuration written by an earlier process stays), and an empty one gets the
            // scenario's.
            std::string held;
            int prefix = 0;
            if (netlink::currentAddress(n.linkNamespace, n.linkInterface, &held, &prefix)) {
                copyField(network.address, sizeof network.address, held);
                copyField(network.netmask, sizeof network.netmask, netlink::netmaskOf(prefix));
            } else {
                // Sends the address and netmask copied into the record above, so those copies must
                // come first.
                moveLink();
            }
        }
    }
}

bool Device::hasLink() const
{
    return config.hasNetwork && !config.network.linkNamespace.empty();
}

void Device::moveLink()
{
    if (!hasLink())
        return;
    const int prefix = netlink::prefixOf(fieldText(network.netmask, sizeof network.netmask));
    netlink::assign(config.network.linkNamespace, config.network.linkInterface,
                    fieldText(network.address, sizeof network.address), prefix > 0 ? prefix : 24);
}

void Device::loadDefaults()
{
    targetFormat = config.color ? DVP_FORMAT_RGB24 : DVP_FORMAT_MONO8;
    exposure = config.exposure.defaultValue;
    gain = config.gain.defaultValue;
    sharpness = config.sharpness.defaultValue;
    contrast = config.contrast.defaultValue;
    gamma = config.gamma.defaultValue;
    gammaState = contrastState = sharpnessState = false;
    flipHorizontal = flipVertical = trigger = false;
    // Triggers not yet delivered are dropped with the old settings. The region, network record,
    // stall and format override are left alone.
    pendingTriggers = 0;
    triggerSource = 0;
    aeOperation = -1;
    hdrEnable = "false";
}

void Device::loadDefaultsWithRegion()
{
    loadDefaults();
    // Half the scenario's region, or half again as large (within 65536): different widths and
    // heights both, and each the same at every reset.
    switch (behaviour.defaultRegion) {
    case SdkBehaviour::DefaultRegion::Same:
        break;
    case SdkBehaviour::DefaultRegion::Smaller:
        // 1920 becomes 960; a side of 1 would halve to 0, so it stays 1.
        config.width = std::max(1, scenarioWidth / 2);
        config.height = std::max(1, scenarioHeight / 2);
        break;
    case SdkBehaviour::DefaultRegion::Larger:
        // 640 becomes 960, and 1 becomes 2 because the added part is at least 1; 60000 would reach
        // 90000 and stops at 65536.
        config.width = std::min(65536, scenarioWidth + std::max(1, scenarioWidth / 2));
        config.height = std::min(65536, scenarioHeight + std::max(1, scenarioHeight / 2));
        break;
    }
}

PatternLook Device::look(int32_t format) const
{
    // Brightness follows exposure and gain relative to their defaults, within 0 to 16 times.
    double factor = 1.0;
    // A default of zero or less cannot be divided by, so that setting then leaves the brightness
    // unchanged.
    if (config.exposure.defaultValue > 0)
        factor *= exposure / config.exposure.defaultValue;
    if (config.gain.defaultValue > 0)
        factor *= static_cast<double>(gain) / static_cast<double>(config.gain.defaultValue);
    // NaN would pass through the clamp below and has no valid rounding; it fails the comparison
    // and becomes 0, while positive infinity becomes 16.
    if (!std::isfinite(factor))
        factor = factor > 0 ? 16.0 : 0.0;
    factor = std::clamp(factor, 0.0, 16.0);

    PatternLook l;
    l.width = config.width;
    l.height = config.height;
    l.format = format;
    l.colorSensor = config.color;
    l.numbered = config.frameNumber;
    l.flipHorizontal = flipHorizontal;
    l.flipVertical = flipVertical;
    // Fixed point with 256 as unchanged brightness: double exposure at 1.5 times the gain gives
    // 3.0, stored as 768.
    l.brightness = static_cast<uint32_t>(std::lround(factor * 256.0));
    return l;
}

int64_t Device::framePeriodNs() const
{
    // The scenario bounds the rate to [0.001, 1000], so the period fits.
    return std::max<int64_t>(1000, static_cast<int64_t>(1e9 / config.fps));
}

void copyField(char *field, size_t size, const std::string &text)
{
    // Clearing the whole field first terminates a shorter text and leaves no tail of a longer
    // earlier one.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

std::string fieldText(const char *field, size_t size)
{
    // The length is bounded by the field because a text that fills it has no terminator.
    return std::string(field, strnlen(field, size));
}

} // namespace camsim
