// The device provider of the do3think cameras: gst-device-monitor-1.0 and GStreamer applications
// find each camera the plug-in discovers, with its name and caps, and make a do3thinksrc for it.
#ifndef DO3THINKDEVICEPROVIDER_H
#define DO3THINKDEVICEPROVIDER_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_DO3THINK_DEVICE_PROVIDER (gst_do3think_device_provider_get_type())
G_DECLARE_FINAL_TYPE(GstDo3thinkDeviceProvider, gst_do3think_device_provider, GST, DO3THINK_DEVICE_PROVIDER,
                     GstDeviceProvider)

#define GST_TYPE_DO3THINK_DEVICE (gst_do3think_device_get_type())
G_DECLARE_FINAL_TYPE(GstDo3thinkDevice, gst_do3think_device, GST, DO3THINK_DEVICE, GstDevice)

G_END_DECLS

#endif
