# Debian packages through CPack, one per install component:
#   do3think            the plug-in and the tools (needs arping: the one that prints "Timeout")
#   do3think-simulator  the simulated libdvp.so, in a directory of its own
#   do3think-dev        the contract: header, meta-object library, CMake package, pkg-config file
#   gstreamer1.0-do3think  the GStreamer source element (where GStreamer's files were found)
#   python3-do3think    the Python module and its type stubs (where pybind11 was found)
# scripts/packages builds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME do3think)
set(CPACK_PACKAGE_VENDOR "do3think project")
set(CPACK_PACKAGE_CONTACT "do3think maintainers <do3think@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qt camera plug-in for Do3think industrial cameras")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME do3think)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "arping, libqt5core5a (>= 5.15), libqt5network5 (>= 5.15), libqt5gui5 (>= 5.15), libqt5widgets5 (>= 5.15)")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Qt camera plug-in for Do3think cameras, with camhost and camviewer
 The plug-in needs the camera maker's libdvp.so on the library path, or the simulator
 (do3think-simulator) chosen with camhost --simulator.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME do3think-simulator)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "libqt5core5a (>= 5.15)")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "Simulated Do3think camera SDK (libdvp.so)
 Installed in a directory of its own so that it never shadows the camera maker's library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME do3think-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qtbase5-dev (>= 5.15)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Camera host contract (CameraInterface) for building hosts
 camerainterface.h, its meta-object library, a CMake package and a pkg-config file.")
set(CPACK_COMPONENTS_ALL runtime simulator development)
if(TARGET gstdo3think)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-do3think)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS
        "do3think (= ${PROJECT_VERSION}), libgstreamer1.0-0 (>= 1.18), libgstreamer-plugins-base1.0-0 (>= 1.18)")
    set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "GStreamer source element for Do3think cameras (do3thinksrc)
 A live source that keeps the pipeline playing when its camera is unplugged: it re-opens
 the camera when it returns and applies its settings again.")
    list(APPEND CPACK_COMPONENTS_ALL gstreamer)
endif()
if(TARGET do3think_python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-do3think)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "do3think (= ${PROJECT_VERSION}), python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99), python3-numpy")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for Do3think cameras (import do3think)
 Cameras as numpy arrays, with a lost camera re-opened and its settings applied again.")
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
include(CPack)
