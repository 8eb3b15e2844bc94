/* The camera SDK's C interface (libdvp.so): camera list, open by name, streaming, frames, image
 * parameters and network configuration. Any library exporting these symbols with these record
 * layouts can stand behind the plug-in; every call returns DVP_STATUS_OK (1) on success. */
#ifndef DVPCAMERA_H
#define DVPCAMERA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Success is the value 1, so a result has to be compared with DVP_STATUS_OK. A bare truth test
   would accept the failures too, since -1 to -9 are also non-zero. */
typedef int32_t dvpStatus;
/* A plain number, not a pointer. The simulator's control API uses 0 for "no open session" and for
   "any handle" in a fault. */
typedef uint32_t dvpHandle;

enum {
    DVP_STATUS_OK = 1,
    DVP_STATUS_UNKNOWN = -1,
    DVP_STATUS_PARAMETER_INVALID = -2,
    DVP_STATUS_INVALID_HANDLE = -3,
    DVP_STATUS_NOT_FOUND = -4,
    DVP_STATUS_TIME_OUT = -5,
    DVP_STATUS_NOT_STREAMING = -6,
    DVP_STATUS_BUSY = -7,
    DVP_STATUS_DISCONNECTED = -8,
    DVP_STATUS_NOT_SUPPORTED = -9,
};

/* dvpOpenByName open mode */
enum { DVP_OPEN_NORMAL = 1 };

/* dvpGetStreamState */
enum { DVP_STREAM_STOPPED = 0, DVP_STREAM_STARTING = 1, DVP_STREAM_RUNNING = 2 };

/* dvpSetTargetFormat / dvpFrame.format */
enum { DVP_FORMAT_RGB24 = 10, DVP_FORMAT_MONO8 = 30 };

/* dvpConfigEx commands */
enum { DVP_CONFIG_NET_WRITE = 0x1000, DVP_CONFIG_NET_READ = 0x1100 };

/* dvpSetTriggerSource */
enum { DVP_TRIGGER_SOURCE_SOFTWARE = 1 };

/* A fixed 32-bit integer instead of an enum type, so that its size in the callback's signature
   does not depend on the compiler's choice for an enum. */
typedef int32_t dvpEvent;
enum { DVP_EVENT_DISCONNECTED = 7 };

/* Camera information: 19 text fields of 64 bytes, NUL-terminated when shorter. */
typedef struct dvpCameraInfo {
    /* A text that fills all 64 bytes has no terminator, so a reader must stop at the field size;
       strlen() would run on into the next field. */
    char vendor[64];       /*    0 */
    char model[64];        /*   64 */
    char serialNumber[64]; /*  128 */
    /* Seven unused text fields: 192 + 7 * 64 = 640, which puts `name` where the assertion below
       expects it. */
    char reserved0[448];   /*  192 */
    char name[64];         /*  640: the friendly name, the key for dvpOpenByName */
    /* Six more fields: 704 + 6 * 64 = 1088, the offset of `uniqueId`. */
    char reserved1[384];   /*  704 */
    char uniqueId[64];     /* 1088: identity that the network record carries */
    char reserved2[64];    /* 1152 */
} dvpCameraInfo;

/* Network configuration record of dvpConfigEx; texts are NUL-terminated when shorter. */
typedef struct dvpNetConfig {
    /* All members are char arrays, so the record has alignment 1 and no padding, and each offset
       is the plain sum of the sizes before it. Resizing one field moves all that follow. */
    char identity[64];    /*   0: uniqueId of the camera */
    char mac[18];         /*  64 */
    /* 16 bytes hold the longest dotted IPv4 text, 15 characters, with its terminator. */
    char address[16];     /*  82: dotted IPv4 address */
    char netmask[16];     /*  98 */
    char gateway[16];     /* 114 */
    char mode[16];        /* 130: "PERSISTENT" keeps the address over power cycles */
    char hostAddress[34]; /* 146: host interface address through which the camera is reached */
} dvpNetConfig;

typedef struct dvpRegion {
    int32_t x;      /*  0 */
    int32_t y;      /*  4 */
    int32_t width;  /*  8 */
    int32_t height; /* 12 */
} dvpRegion;

/* The four 32-bit fields fill 16 bytes, so the 64-bit frame id lands on its natural alignment
   without padding. A field added before it must keep that sum a multiple of 8. */
typedef struct dvpFrame {
    int32_t format;    /*  0: DVP_FORMAT_* */
    int32_t width;     /*  4 */
    int32_t height;    /*  8 */
    uint32_t bytes;    /* 12 */
    uint64_t frameId;  /* 16 */
    uint64_t timestampUs; /* 24 */
} dvpFrame;

/* Has the same field names and offsets as dvpIntDescr, with float in place of int32_t; the
   simulator fills both with one template. */
typedef struct dvpFloatDescr {
    int32_t flags;    /*  0 */
    float min;        /*  4 */
    float max;        /*  8 */
    float step;       /* 12 */
    float defaultValue; /* 16 */
} dvpFloatDescr;

typedef struct dvpIntDescr {
    int32_t flags;    /*  0 */
    int32_t min;      /*  4 */
    int32_t max;      /*  8 */
    int32_t step;     /* 12 */
    int32_t defaultValue; /* 16 */
} dvpIntDescr;

/* The two 32-bit fields bring the 8-byte members of the union to offset 8. The union's members
   share their storage, so only the one last written may be read. */
typedef struct dvpVariant {
    int32_t type;
    int32_t reserved;
    union {
        int64_t i;
        double d;
        const char *s;
    } value;
} dvpVariant;

/* The simulator runs callbacks on its own event thread, not on the thread that registered them.
   What `context` points to must therefore outlive the registration and be synchronised with other
   threads. */
typedef int32_t (*dvpEventCallback)(dvpHandle handle, dvpEvent event, void *context, int32_t param,
                                    dvpVariant *variant);

/* `count` is the length of the camera list; dvpEnum and dvpConfigEx address cameras by their index
   in it, whereas the calls after opening use a handle. */
dvpStatus dvpRefresh(uint32_t *count);
dvpStatus dvpEnum(uint32_t index, dvpCameraInfo *info);
/* `record` is untyped and carries no size. For the two network commands it must point to a whole
   dvpNetConfig, 180 bytes, because the callee casts it without a check. */
dvpStatus dvpConfigEx(uint32_t index, uint32_t command, uint32_t param, void *record);
dvpStatus dvpOpenByName(const char *name, int32_t openMode, dvpHandle *handle);
dvpStatus dvpIsValid(dvpHandle handle, bool *valid);
dvpStatus dvpClose(dvpHandle handle);
dvpStatus dvpGetStreamState(dvpHandle handle, int32_t *state);
dvpStatus dvpStart(dvpHandle handle);
dvpStatus dvpStop(dvpHandle handle);
dvpStatus dvpSetTargetFormat(dvpHandle handle, int32_t format);
/* Two results come back: the description in `frame` and the address of the pixels in `data`.
   Neither means anything unless the status is DVP_STATUS_OK, as a failed call may have written to
   both. */
dvpStatus dvpGetFrame(dvpHandle handle, dvpFrame *frame, void **data, uint32_t timeoutMs);
dvpStatus dvpGetRoi(dvpHandle handle, dvpRegion *roi);
dvpStatus dvpSetLinkTimeout(dvpHandle handle, uint32_t ms);
dvpStatus dvpRegisterEventCallback(dvpHandle handle, dvpEventCallback callback, dvpEvent event,
                                   void *context);
dvpStatus dvpSetConfigString(dvpHandle handle, const char *name, const char *value);
dvpStatus dvpSetAeOperation(dvpHandle handle, int32_t operation);
dvpStatus dvpLoadDefault(dvpHandle handle);
/* Exposure is a double, whereas the analog gain is a float. The getters write through a pointer of
   exactly that type, so a variable of the other type must not be passed by a cast. */
dvpStatus dvpSetExposure(dvpHandle handle, double value);
dvpStatus dvpGetExposure(dvpHandle handle, double *value);
dvpStatus dvpGetAnalogGainDescr(dvpHandle handle, dvpFloatDescr *descr);
dvpStatus dvpSetAnalogGain(dvpHandle handle, float value);
dvpStatus dvpGetAnalogGain(dvpHandle handle, float *value);
dvpStatus dvpGetSharpnessDescr(dvpHandle handle, dvpIntDescr *descr);
dvpStatus dvpSetSharpness(dvpHandle handle, int32_t value);
dvpStatus dvpGetSharpness(dvpHandle handle, int32_t *value);
dvpStatus dvpGetContrastDescr(dvpHandle handle, dvpIntDescr *descr);
dvpStatus dvpSetContrast(dvpHandle handle, int32_t value);
dvpStatus dvpGetContrast(dvpHandle handle, int32_t *value);
dvpStatus dvpGetGammaDescr(dvpHandle handle, dvpIntDescr *descr);
dvpStatus dvpSetGamma(dvpHandle handle, int32_t value);
dvpStatus dvpGetGamma(dvpHandle handle, int32_t *value);
dvpStatus dvpSetGammaState(dvpHandle handle, bool on);
dvpStatus dvpSetContrastState(dvpHandle handle, bool on);
dvpStatus dvpSetSharpnessState(dvpHandle handle, bool on);
dvpStatus dvpSetFlipHorizontalState(dvpHandle handle, bool on);
dvpStatus dvpSetFlipVerticalState(dvpHandle handle, bool on);
dvpStatus dvpSetTriggerState(dvpHandle handle, bool on);
dvpStatus dvpSetTriggerSource(dvpHandle handle, int32_t source);

#ifdef __cplusplus
} /* extern "C" */

/* These checks stand inside the __cplusplus block: a C compiler skips them. The size follows from
   19 * 64 = 1216. */
static_assert(sizeof(dvpCameraInfo) == 1216, "camera information record is 1216 bytes");
static_assert(offsetof(dvpCameraInfo, name) == 640, "name text at byte 640");
static_assert(offsetof(dvpCameraInfo, uniqueId) == 1088, "identity text at byte 1088");
/* 64 + 18 + 4 * 16 + 34 = 180. */
static_assert(sizeof(dvpNetConfig) == 180, "network record is 180 bytes");
static_assert(offsetof(dvpNetConfig, address) == 82, "camera address at byte 82");
static_assert(offsetof(dvpNetConfig, netmask) == 98, "netmask at byte 98");
static_assert(offsetof(dvpNetConfig, mode) == 130, "mode text at byte 130");
static_assert(offsetof(dvpNetConfig, hostAddress) == 146, "host-side address at byte 146");
static_assert(offsetof(dvpRegion, width) == 8 && offsetof(dvpRegion, height) == 12, "region fields");
static_assert(offsetof(dvpFrame, format) == 0, "frame format at byte 0");
static_assert(offsetof(dvpFloatDescr, min) == 4 && offsetof(dvpFloatDescr, max) == 8, "float range");
static_assert(offsetof(dvpIntDescr, min) == 4 && offsetof(dvpIntDescr, max) == 8, "integer range");
#endif

#endif /* DVPCAMERA_H */
