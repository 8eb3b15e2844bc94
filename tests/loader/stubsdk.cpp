// A libdvp.so without the functions the camera plug-in calls: an SDK the plug-in cannot bind to.
extern "C" int dvpStubVersion()
{
    return 0;
}
