// The do3think camera plug-in: Do3thinkCamera implements the host's CameraInterface for one
// Do3think camera on top of the camera SDK. The root object that Qt's plug-in loader hands out is
// a Do3thinkCamera that is never opened; it discovers cameras and makes one object per camera.
#ifndef DO3THINKCAMERA_H
#define DO3THINKCAMERA_H

#include "camerainterface.h"
#include "dvpcamera.h"
#include "grabthread.h"
#include "imagebuffer.h"

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <cstdlib>
#include <memory>

class Do3thinkCameraThread;

#define Do3thinkCamera_iid "com.qel.lumenworkshop.camerainterface.CameraDo3think"

class Do3thinkCamera : public CameraInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID Do3thinkCamera_iid FILE "do3think.json")
    Q_INTERFACES(CameraInterface)

public:
    Do3thinkCamera();
    ~Do3thinkCamera() override;

    // Lifecycle (lifecycle.cpp)
    bool CameraOpen() override;
    void CameraClose() override;
    bool CameraStart() override;
    void CameraStop() override;
    void CameraLost() override;
    bool CameraRestart() override;
    bool IsCameraConnect() override;

    // Image parameters on the host's scales (parameters.cpp)
    QJsonObject setOnceExposeTime(bool enable) override;
    void SetExposeTime(int value) override;
    void SetAdjustPlus(int value) override;
    void SetSharp(int value) override;
    void SetContrast(int value) override;
    void SetGamma(int value) override;
    void SetWDR(bool enable) override;
    void SetHMirror(bool enable) override;
    void SetVMirror(bool enable) override;
    void SetOnceWB() override;
    void CameraSetSpeed(int value) override;
    void CameraChangeTrig(bool enable) override;

    // Settings document (settings.cpp)
    void InitSetting(QJsonObject settings) override;
    void RestoreDefaultSettings(QJsonObject &settings, int mode) override;

    // Frame hand-off (framehandoff.cpp)
    void SetColor(bool color) override;
    bool CheckFPS(int &frames) override;
    void GetImageResolution(int &width, int &height) override;
    bool GetImage(unsigned char *dst) override;

    // Discovery (discovery.cpp)
    QVector<_cameraInfo> FindCameras() override;
    int FindCamerasCount(bool refresh) override;

    // Factory and fixed answers (do3thinkcamera.cpp)
    void SetWB(bool enable) override;
    void SetAutoExposeTime(bool enable) override;
    void SetParams(QVariant value, INTERFACE_SET_PARAMS param) override;
    void GetParams(QVariant key, QVariant &value, INTERFACE_GET_PARAMS param) override;
    void SoftWareTrig() override;
    QString GetIID() override;
    QString GetSN() override;
    CameraInterface *CreateNewCamera(_cameraInfo record) override;
    CAMERA_TYPE GetCameraType() override;
    _cameraInfo getCameraInfo() override;

    bool IsValidHandle(unsigned int handle);
    // Registered with the SDK; runs on the SDK's event thread.
    static int dvpEventCallback(unsigned int handle, dvpEvent event, void *context, int param,
                                dvpVariant *variant);
    bool initImage();

    int GetExposeTime();
    int GetAdjustPlus();
    int GetSharp();
    int GetContrast();
    int GetGamma();

    unsigned int AutoIPConfig();

private:
    // What the grab thread asks of its camera, in a member rather than a base class, so that
    // the camera's public bases (and so qt_metacast) are the host's interface alone.
    class GrabPort final : public GrabTarget
    {
    public:
        explicit GrabPort(Do3thinkCamera &camera) : camera_(camera) {}
        dvpHandle grabHandle() const override { return camera_.handle; }
        void takeFrame(dvpHandle from, const dvpFrame &frame, unsigned char *pixels) override
        {
            camera_.takeFrame(from, frame, pixels);
        }

    private:
        Do3thinkCamera &camera_;
    };

    // Grab thread only: takes a frame grabbed on handle `from` while that handle is open.
    void takeFrame(dvpHandle from, const dvpFrame &frame, unsigned char *pixels);

    // The set-up of CameraOpen that RestoreDefaultSettings repeats (lifecycle.cpp).
    void applyFixedSetup();
    // Sizes the buffers for a region read from the SDK, as CameraOpen does (lifecycle.cpp).
    bool sizeBuffers(dvpStatus roiStatus, const dvpRegion &region, const char *failure);
    bool followRegion(); // settings.cpp
    // Image buffers hold colour images, 4 bytes a pixel, when they were sized for colour.
    bool buffersHoldColor() const { return pixelCount > 0 && buffersColor; }
    // Grab thread only: turns one SDK frame into the next published image (framehandoff.cpp).
    void handOff(const dvpFrame &frame, unsigned char *pixels);
    // Publishes the image in convertBuffer by exchanging it with imageBuffer under imageMutex,
    // or (fresh false) the published image once more; grab thread only.
    void publish(bool fresh);

    ImageBuffer convertBuffer; // the grab thread's own: the next image
    ImageBuffer imageBuffer;   // the published image, under imageMutex
    std::atomic<dvpHandle> handle{0}; // read by the grab thread while CameraClose resets it
    // Held by the grab thread while it reads a frame's data, and by CameraClose around dvpClose,
    // which frees that data: no frame is read after its handle is closed.
    QMutex frameLock;
    int width = 1920;
    int height = 1080;
    int pixelCount = 0;
    int imageSize = 0;
    std::atomic<bool> isColor{false}; // read by the grab thread for every frame
    bool buffersColor = false;        // the colour mode in force at the last open
    QString cameraName;
    Do3thinkCameraThread *grabThread = nullptr; // child QObject; deleted by CameraClose
    std::unique_ptr<QMutex> imageMutex;
    bool hasNewImage = false;
    std::atomic<bool> isConnected{true};
    std::atomic<int> frameCount{0};
    int lastFrameCount = 0;
    int fps = 0;
    GrabPort grabPort{*this};
};

// Addresses that the automatic IP configuration has seen or handed out in this process.
extern QStringList IPList;

#endif // DO3THINKCAMERA_H
