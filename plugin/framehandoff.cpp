// Hand-off of the newest frame from the grab thread to the polling host: one published image
// under imageMutex, exchanged with the grab thread's buffer, a new-image flag and a wrapping
// frame counter.
#include "do3thinkcamera.h"

#include "framecopy.h"
#include "rgb2rgba.h"
#include "storepolicy.h"
#include "tsanannotations.h"

#include <cstring>
#include <cstdlib>
#include <utility>

// Runs in CameraOpen while no grab thread of the camera runs. The buffers start zeroed, so
// that no image handed out can hold stale heap contents, and an image published before the
// last close is not reported as new: the first GetImage after an open waits for a real frame.
// False, with no buffers, when the memory for them cannot be had.
bool Do3thinkCamera::initImage()
{
    imageBuffer.reset();
    convertBuffer.reset();
    hasNewImage = false;
    imageBuffer = allocateImageBuffer(size_t(imageSize));
    convertBuffer = allocateImageBuffer(size_t(imageSize));
    if (!imageBuffer || !convertBuffer) {
        imageBuffer.reset();
        convertBuffer.reset();
        return false;
    }
    return true;
}

void Do3thinkCamera::takeFrame(dvpHandle from, const dvpFrame &frame, unsigned char *pixels)
{
    AnnotatedLocker locker(&frameLock);
    if (from != 0 && handle == from)
        handOff(frame, pixels);
}

// Runs on the grab thread. The frame goes into convertBuffer, which only this thread uses,
// outside the lock; publishing swaps it with imageBuffer, so no image bytes move under the lock.
// The store kind follows the fixed rule for the image's size (storepolicy.h).
void Do3thinkCamera::handOff(const dvpFrame &frame, unsigned char *pixels)
{
    if (!isColor) {
        const size_t bytes = size_t(pixelCount);
        framecopy::copy(convertBuffer.get(), pixels, bytes, storepolicy::forImage(bytes));
        publish(true);
    } else if (frame.format == DVP_FORMAT_RGB24 && buffersHoldColor()) {
        RGB2RGBA(convertBuffer.get(), pixels, width, height, storepolicy::forImage(size_t(imageSize)));
        publish(true);
    } else {
        // A frame that cannot be converted into these buffers: the last converted image is
        // published again.
        publish(false);
    }
}

// Runs on the grab thread: the new image in convertBuffer becomes the published one, and the
// previous one the grab thread's next buffer. `fresh` false publishes the current image again.
void Do3thinkCamera::publish(bool fresh)
{
    AnnotatedLocker locker(imageMutex.get());
    if (fresh)
        std::swap(convertBuffer, imageBuffer);
    frameCount.fetch_add(1, std::memory_order_relaxed);
    hasNewImage = true;
}

bool Do3thinkCamera::GetImage(unsigned char *dst)
{
    if (!dst || !imageMutex)
        return false;
    AnnotatedLocker locker(imageMutex.get());
    const bool fresh = hasNewImage;
    if (fresh && imageBuffer)
        framecopy::copy(dst, imageBuffer.get(), size_t(imageSize), storepolicy::forImage(size_t(imageSize)));
    hasNewImage = false;
    return fresh;
}

void Do3thinkCamera::GetImageResolution(int &width, int &height)
{
    width = this->width;
    height = this->height;
}

bool Do3thinkCamera::CheckFPS(int &frames)
{
    const int now = frameCount.load(std::memory_order_relaxed);
    // Wrapping difference, computed unsigned so that it is defined.
    fps = int(unsigned(now) - unsigned(lastFrameCount));
    lastFrameCount = now;
    frames = fps;
    return fps != 0;
}

void Do3thinkCamera::SetColor(bool color)
{
    isColor = color;
}
