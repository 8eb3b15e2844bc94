#!/usr/bin/env bash
# gst-launch-1.0 runs do3thinksrc with no caps filter into videoconvert, and reports a missing
# camera as an error of the element. $1: the directory of the built element; $2: a directory of
# links to the system's plug-ins the pipelines use, and no other: nothing else is scanned.
set -euo pipefail
command -v gst-launch-1.0 >/dev/null || { echo "gst-launch-1.0 is not installed (gstreamer1.0-tools)"; exit 1; }
export GST_PLUGIN_PATH_1_0=$1 GST_PLUGIN_SYSTEM_PATH_1_0=$2
GST_REGISTRY=$(mktemp --suffix=.bin)
export GST_REGISTRY
trap 'rm -f "$GST_REGISTRY"' EXIT

out=$(timeout 30 gst-launch-1.0 do3thinksrc num-buffers=5 ! videoconvert ! fakesink 2>&1) || {
    echo "$out"; echo "FAIL: the pipeline did not run"; exit 1; }
grep -q "Got EOS" <<<"$out" || { echo "$out"; echo "FAIL: no end of stream"; exit 1; }
if grep -q "CRITICAL\|WARNING" <<<"$out"; then echo "$out"; echo "FAIL: GLib warnings"; exit 1; fi

if out=$(timeout 30 gst-launch-1.0 do3thinksrc camera=NOPE ! fakesink 2>&1); then
    echo "$out"; echo "FAIL: a missing camera ran"; exit 1
fi
grep -q "cannot open camera NOPE: no camera NOPE" <<<"$out" || { echo "$out"; echo "FAIL: no reason given"; exit 1; }
echo "PASS"
