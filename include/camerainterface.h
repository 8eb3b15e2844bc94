// The host's camera contract: every camera plug-in implements CameraInterface, and every host
// compiles against this same header. Layout, slot order and signatures are part of the binary
// contract between separately built hosts and plug-ins; change none of them.
#ifndef CAMERAINTERFACE_H
#define CAMERAINTERFACE_H

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QtPlugin>

// Kind of a camera plug-in, as GetCameraType reports it.
enum CAMERA_TYPE {
    CAMERA_TYPE_UNKNOWN = 0,
    CAMERA_TYPE_DO3THINK = 1,
};

// Parameter selectors of SetParams / GetParams. They belong to the host; plug-ins may ignore them.
enum INTERFACE_SET_PARAMS {
    INTERFACE_SET_NONE = 0,
};

enum INTERFACE_GET_PARAMS {
    INTERFACE_GET_NONE = 0,
};

// Information record of one camera. A plain value type; copies share the QString and the map
// implicitly, as Qt's types do.
struct _cameraInfo {
    int index = -1;                     // position in the list FindCameras returned; -1 otherwise
    QString iid;                        // identifier of the plug-in that found the camera
    char name[256] = {'0'};             // NUL-terminated UTF-8 name: "0" and 255 zero bytes by default
    char reserved[32] = {};             // host-defined; plug-ins carry it along untouched
    QMap<QString, QVariant> properties; // further properties; plug-ins carry it along untouched
};

class CameraInterface : public QObject
{
    Q_OBJECT

public:
    // Registers CAMERA_TYPE at run time on every destruction; Qt answers a repeated registration
    // of the same name with the same id.
    ~CameraInterface() override { qRegisterMetaType<CAMERA_TYPE>("CAMERA_TYPE"); }

    virtual bool CameraOpen() = 0;
    virtual void CameraClose() = 0;
    virtual bool CameraStart() = 0;
    virtual void CameraStop() = 0;
    virtual void CameraLost() = 0;
    virtual bool CameraRestart() = 0;
    virtual QJsonObject setOnceExposeTime(bool enable) = 0;
    virtual void InitSetting(QJsonObject settings) = 0;
    virtual void SetExposeTime(int value) = 0;
    virtual void SetAdjustPlus(int value) = 0;
    virtual void SetSharp(int value) = 0;
    virtual void SetContrast(int value) = 0;
    virtual void SetGamma(int value) = 0;
    virtual void SetWB(bool enable) = 0;
    virtual void SetWDR(bool enable) = 0;
    virtual void SetHMirror(bool enable) = 0;
    virtual void SetVMirror(bool enable) = 0;
    virtual void SetOnceWB() = 0;
    virtual void SetAutoExposeTime(bool enable) = 0;
    virtual void SetColor(bool color) = 0;
    virtual void CameraSetSpeed(int value) = 0;
    virtual void SetParams(QVariant value, INTERFACE_SET_PARAMS param) = 0;
    virtual void GetParams(QVariant key, QVariant &value, INTERFACE_GET_PARAMS param) = 0;
    virtual bool CheckFPS(int &frames) = 0;
    virtual void CameraChangeTrig(bool enable) = 0;
    virtual void SoftWareTrig() = 0;
    virtual void GetImageResolution(int &width, int &height) = 0;
    virtual QString GetIID() = 0;
    virtual QString GetSN() = 0;
    virtual bool GetImage(unsigned char *dst) = 0;
    virtual void RestoreDefaultSettings(QJsonObject &settings, int mode) = 0;
    virtual QVector<_cameraInfo> FindCameras() = 0;
    virtual int FindCamerasCount(bool refresh) = 0;
    virtual CameraInterface *CreateNewCamera(_cameraInfo record) = 0;
    virtual CAMERA_TYPE GetCameraType() = 0;
    virtual bool IsCameraConnect() = 0;
    virtual _cameraInfo getCameraInfo() = 0;

signals:
    void sigCaptureCompleted(unsigned char *image);
    void sigCameraLost();

protected:
    _cameraInfo info;
};

#define CameraInterface_iid "com.qel.lumenworkshop.camerainterface"
Q_DECLARE_INTERFACE(CameraInterface, CameraInterface_iid)

#endif // CAMERAINTERFACE_H
