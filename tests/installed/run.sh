#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, builds an out-of-tree host against the installed
# contract (CMake package and pkg-config file), and runs it and the installed camhost against the
# installed plug-in, with the installed simulator chosen explicitly.
#   usage: run.sh BUILD_DIR SOURCE_DIR GENERATOR CXX_COMPILER (the project's own, for the host too)
set -euo pipefail
build=$1 source=$2 generator=$3 compiler=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
plugin=$(find "$prefix" -path '*/do3think/plugins/libdo3think.so')
simulator=$(find "$prefix" -path '*/do3think/simulator/libdvp.so')
[ -n "$plugin" ] && [ -n "$simulator" ] || { echo "installed tree lacks the plug-in or the simulator"; exit 1; }
# Nothing of the simulator lands where the system would find a libdvp.so.
if find "$prefix" -name 'libdvp.so*' | grep -v '/do3think/simulator/' | grep . > /dev/null; then
    echo "a libdvp.so outside the simulator's directory"; exit 1
fi
# The installed plug-in finds the SDK the normal way: no RUNPATH.
if readelf -d "$plugin" | grep -E 'RUNPATH|RPATH' > /dev/null; then
    echo "the installed plug-in carries a run path"; readelf -d "$plugin" | grep -E 'RUNPATH|RPATH'; exit 1
fi
cmake -S "$source/tests/installed" -B "$work/host" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/host" > /dev/null
pcdir=$(dirname "$(find "$prefix" -name camerainterface.pc)")
PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs camerainterface | grep -- '-lcamerainterface_meta' > /dev/null
export DVP_SIM_CONFIG=
result=$(LD_LIBRARY_PATH=$(dirname "$simulator") "$work/host/installedhost" "$plugin")
echo "$result"
grep -q '^cameras 2$' <<< "$result"
listing=$("$prefix/bin/camhost" --simulator list 2>/dev/null)
echo "$listing"
grep -q 'SIM-COLOR-0001' <<< "$listing"
# Without the simulator (and no camera maker's SDK here) the plug-in does not load.
if "$prefix/bin/camhost" list > /dev/null 2>&1 && ! ldconfig -p | grep 'libdvp.so ' > /dev/null; then
    echo "camhost loaded the plug-in without any libdvp.so"; exit 1
fi
# The installed GStreamer element finds the installed plug-in and, when asked, the simulator.
if element=$(find "$prefix" -path '*/gstreamer-1.0/libgstdo3think.so') && [ -n "$element" ] \
        && command -v gst-launch-1.0 > /dev/null; then
    # The installed element and fakesink's plug-in only: no other plug-in is scanned.
    mkdir "$work/gst-plugins"
    ln -s "$(pkg-config --variable=pluginsdir gstreamer-1.0)/libgstcoreelements.so" "$work/gst-plugins/"
    export GST_PLUGIN_PATH_1_0=$(dirname "$element") GST_PLUGIN_SYSTEM_PATH_1_0=$work/gst-plugins
    export GST_REGISTRY=$work/registry.bin
    gst-launch-1.0 -q do3thinksrc simulator=true num-buffers=3 ! fakesink
    if ! ldconfig -p | grep 'libdvp.so ' > /dev/null; then
        if out=$(gst-launch-1.0 do3thinksrc num-buffers=3 ! fakesink 2>&1); then
            echo "the element ran without any libdvp.so"; exit 1
        fi
        grep -q "the camera maker's libdvp.so was not found: install its SDK, or use simulator=true" <<< "$out" \
            || { echo "$out"; echo "the element did not say what to do without libdvp.so"; exit 1; }
    fi
fi
# The installed Python module, with the installed plug-in and SDK named (its defaults are the
# paths under the build's own prefix); and its message without any libdvp.so.
if module=$(find "$prefix" -name 'do3think.cpython-*.so') && [ -n "$module" ] && [ -x /usr/bin/python3 ]; then
    PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c "
import do3think
with do3think.open('SIM-COLOR-0001', plugin='$plugin', sdk='$simulator') as cam:
    assert cam.grab().shape == (960, 1280, 4)
"
    if ! ldconfig -p | grep 'libdvp.so ' > /dev/null; then
        out=$(PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c "
import do3think
try:
    do3think.open(plugin='$plugin')
except do3think.LoadError as e:
    print(e)
")
        grep -q "the camera maker's libdvp.so was not found: install its SDK, or use simulator=True" <<< "$out" \
            || { echo "$out"; echo "the Python module did not say what to do without libdvp.so"; exit 1; }
    fi
fi
echo "installed tree: contract package, plug-in, simulator, GStreamer element and Python module work"
