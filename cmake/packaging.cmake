# Debian packages through CPack, one per install component:
#   do3think               the plug-in, camhost and hostkit (needs arping: the one that prints "Timeout")
#   do3think-viewer        camviewer, apart, so that a headless site needs no widget libraries
#   do3think-simulator     the simulated libdvp.so, in a directory of its own, and do3think-sim
#   do3think-dev           the contract: header, meta-object library, CMake package, pkg-config file
#   gstreamer1.0-do3think  the GStreamer source element (where GStreamer's files were found)
#   python3-do3think       the Python module and its type stubs (where pybind11 was found)
#   do3think-serve         the RTSP server, its systemd unit and its configuration in /etc/do3think
# Each carries a copyright file and a changelog, the programs man pages; binaries are stripped.
# hostkit (libdo3think-hostkit.so, in do3think's private library directory) is what every host
# links, so each package with a host in it depends on do3think of the same version.
# scripts/packages builds them and checks them with lintian.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME do3think)
set(CPACK_PACKAGE_VENDOR "do3think project")
set(CPACK_PACKAGE_CONTACT "${DO3THINK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DO3THINK_HOMEPAGE}")
set(CPACK_STRIP_FILES ON)
# Every binary links the C and C++ runtimes (Debian 12's versions); the rest is per package.
set(runtime_libraries "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME do3think)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "${runtime_libraries}, arping, libqt5core5a (>= 5.15), libqt5network5 (>= 5.15), libqt5gui5 (>= 5.15)")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Qt camera plug-in for Do3think industrial cameras, with camhost
The plug-in implements the hosts' CameraInterface over the camera maker's SDK:
discovery (network cameras are given free addresses), streaming, recovery of
lost cameras and settings. camhost lists, grabs, streams and checks cameras.
The plug-in needs the camera maker's libdvp.so, or the simulator
(do3think-simulator) chosen with camhost --simulator.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME do3think-simulator)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "${runtime_libraries}, libqt5core5a (>= 5.15)")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "Simulated Do3think camera SDK (libdvp.so)
Simulated cameras for trying the plug-in and its hosts without cameras.
Installed in a directory of its own so that it never shadows the camera
maker's library. do3think-sim unplugs, replugs and triggers the simulated
cameras of the running hosts.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME do3think-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qtbase5-dev (>= 5.15)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Camera host contract (CameraInterface) for building hosts
camerainterface.h, its meta-object library, a CMake package and a
pkg-config file.")
set(CPACK_COMPONENTS_ALL runtime simulator development)

if(TARGET camviewer)
    set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME do3think-viewer)
    set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS
        "${runtime_libraries}, do3think (= ${PROJECT_VERSION}), libqt5widgets5 (>= 5.15)")
    set(CPACK_DEBIAN_VIEWER_DESCRIPTION "Live viewer for Do3think cameras (camviewer)
Lists the cameras, streams one, and sets its parameters with sliders and
toggles.")
    list(APPEND CPACK_COMPONENTS_ALL viewer)
endif()
if(TARGET gstdo3think)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME ${DO3THINK_GST_PACKAGE})
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "${runtime_libraries}, do3think (= ${PROJECT_VERSION}), "
        "libgstreamer1.0-0 (>= 1.18), libgstreamer-plugins-base1.0-0 (>= 1.18)")
    string(REPLACE ";" "" CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "${CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS}")
    set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "GStreamer source element for Do3think cameras (do3thinksrc)
A live source that keeps the pipeline playing when its camera is
unplugged: it re-opens the camera when it returns and applies its
settings again.")
    list(APPEND CPACK_COMPONENTS_ALL gstreamer)
endif()
if(TARGET do3think_python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-do3think)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(python_version "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${runtime_libraries}, do3think (= ${PROJECT_VERSION}), "
        "python3 (>= ${python_version}), python3 (<< ${python_version}.99), python3-numpy")
    string(REPLACE ";" "" CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS}")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for Do3think cameras (import do3think)
Cameras as numpy arrays, with a lost camera re-opened and its settings
applied again.")
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
if(TARGET do3think-serve)
    set(CPACK_DEBIAN_SERVE_PACKAGE_NAME do3think-serve)
    set(CPACK_DEBIAN_SERVE_PACKAGE_SECTION video)
    set(CPACK_DEBIAN_SERVE_PACKAGE_DEPENDS "${runtime_libraries}, do3think (= ${PROJECT_VERSION}), "
        "gstreamer1.0-do3think (= ${PROJECT_VERSION}), libglib2.0-0 (>= 2.74), libgstreamer1.0-0 (>= 1.22), "
        "libgstreamer-plugins-base1.0-0 (>= 1.22), libgstrtspserver-1.0-0 (>= 1.22), libsoup-3.0-0 (>= 3.2), "
        "libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15), libqt5network5 (>= 5.15), "
        "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly")
    string(REPLACE ";" "" CPACK_DEBIAN_SERVE_PACKAGE_DEPENDS "${CPACK_DEBIAN_SERVE_PACKAGE_DEPENDS}")
    set(CPACK_DEBIAN_SERVE_DESCRIPTION "RTSP server for Do3think cameras (do3think-serve)
Serves every camera of a host over RTSP, in H.264 and losslessly (RTP raw
video), through the do3thinksrc element, with a read-only status page,
JSON status and Prometheus metrics over HTTP. A lost camera does not end
the RTSP sessions.")
    set(CPACK_DEBIAN_SERVE_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/tools/serve/conffiles)
    list(APPEND CPACK_COMPONENTS_ALL serve)
endif()

# The copyright file and the changelog of each package, in /usr/share/doc/PACKAGE/.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(docs ${CMAKE_BINARY_DIR}/package-docs/${package})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${docs}/copyright @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${docs}/changelog @ONLY)
    # gzip -n: no name or time stamp in the archive, so that builds are reproducible.
    add_custom_command(OUTPUT ${docs}/changelog.gz
        COMMAND gzip -9nf -k ${docs}/changelog DEPENDS ${docs}/changelog VERBATIM)
    add_custom_target(package_docs_${component} ALL DEPENDS ${docs}/changelog.gz)
    install(FILES ${docs}/copyright ${docs}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# The guides: the README with the plug-in and camhost, the scenario format with the simulator, and
# the element's bus messages with the element.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir}/do3think COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/sdk/README.md DESTINATION ${doc_dir}/do3think-simulator COMPONENT simulator)
if(TARGET gstdo3think)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/do3thinksrc-messages.md DESTINATION ${doc_dir}/${DO3THINK_GST_PACKAGE}
            COMPONENT gstreamer)
endif()

include(CPack)
