// A second, separately written spelling of the host's camera contract, as another host would
// have it: other parameter names, no default member initialisers, typedefs. A host built against
// this header must reach the plug-in's operations through the same vtable slots.
#ifndef HOSTCOPY_CAMERAINTERFACE_H
#define HOSTCOPY_CAMERAINTERFACE_H

#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtCore/QtPlugin>

#include <cstring>

// Declares an abstract camera contract on top of QObject, with the enums and the info record that
// its calls exchange. One interface covers both discovery and operation: FindCameras returns
// records, CreateNewCamera takes one and returns another CameraInterface, and images come back
// through GetImage or a signal. The only code here sets up a record and registers a type.
typedef enum CAMERA_TYPE { HOST_CAMERA_NONE = 0, HOST_CAMERA_DO3THINK = 1, HOST_CAMERA_OTHER = 2 } CAMERA_TYPE;
typedef enum INTERFACE_SET_PARAMS { HOST_SET_A = 0, HOST_SET_B } INTERFACE_SET_PARAMS;
typedef enum INTERFACE_GET_PARAMS { HOST_GET_A = 0, HOST_GET_B } INTERFACE_GET_PARAMS;

struct _cameraInfo {
    _cameraInfo() : index(-1)
    {
        // Clearing the whole array keeps the name terminated after the next line, so a fresh
        // record reads as the text "0" and not as an empty string.
        std::memset(name, 0, sizeof name);
        name[0] = '0';
        std::memset(reserved, 0, sizeof reserved);
    }
    int index;
    QString iid;
    char name[256];
    char reserved[32];
    QMap<QString, QVariant> properties;
};

// Calls go by a virtual function's position, so moving, inserting or removing one shifts the slots
// after it and sends callers to a different operation.
class CameraInterface : public QObject
{
    Q_OBJECT
public:
    // The registration runs when an object is destroyed, not when it is made; repeating it for the
    // same type is harmless.
    virtual ~CameraInterface() { qRegisterMetaType<CAMERA_TYPE>("CAMERA_TYPE"); }
    virtual bool CameraOpen() = 0;
    virtual void CameraClose() = 0;
    virtual bool CameraStart() = 0;
    virtual void CameraStop() = 0;
    virtual void CameraLost() = 0;
    virtual bool CameraRestart() = 0;
    virtual QJsonObject setOnceExposeTime(bool) = 0;
    virtual void InitSetting(QJsonObject) = 0;
    virtual void SetExposeTime(int) = 0;
    virtual void SetAdjustPlus(int) = 0;
    virtual void SetSharp(int) = 0;
    virtual void SetContrast(int) = 0;
    virtual void SetGamma(int) = 0;
    virtual void SetWB(bool) = 0;
    virtual void SetWDR(bool) = 0;
    virtual void SetHMirror(bool) = 0;
    virtual void SetVMirror(bool) = 0;
    virtual void SetOnceWB() = 0;
    virtual void SetAutoExposeTime(bool) = 0;
    virtual void SetColor(bool) = 0;
    virtual void CameraSetSpeed(int) = 0;
    virtual void SetParams(QVariant, INTERFACE_SET_PARAMS) = 0;
    virtual void GetParams(QVariant, QVariant &, INTERFACE_GET_PARAMS) = 0;
    virtual bool CheckFPS(int &) = 0;
    virtual void CameraChangeTrig(bool) = 0;
    virtual void SoftWareTrig() = 0;
    virtual void GetImageResolution(int &, int &) = 0;
    virtual QString GetIID() = 0;
    virtual QString GetSN() = 0;
    virtual bool GetImage(unsigned char *) = 0;
    virtual void RestoreDefaultSettings(QJsonObject &, int) = 0;
    virtual QVector<_cameraInfo> FindCameras() = 0;
    virtual int FindCamerasCount(bool) = 0;
    virtual CameraInterface *CreateNewCamera(_cameraInfo) = 0;
    virtual CAMERA_TYPE GetCameraType() = 0;
    virtual bool IsCameraConnect() = 0;
    virtual _cameraInfo getCameraInfo() = 0;
signals:
    // The signal carries a bare pointer without a size, so a receiver must learn the image's
    // dimensions elsewhere.
    void sigCaptureCompleted(unsigned char *);
    void sigCameraLost();
public:
    // This member is reached directly and not through a virtual call, so both sides must agree on
    // the record's member order and array sizes.
    _cameraInfo info;
};

// qobject_cast finds the interface by this string; an object that does not answer to it gives a
// null pointer.
Q_DECLARE_INTERFACE(CameraInterface, "com.qel.lumenworkshop.camerainterface")

#endif
