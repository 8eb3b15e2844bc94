#!/usr/bin/env bash
# A recording of do3thinksrc through x264enc, h264parse and splitmuxsink (MP4) that ffprobe
# reads with a usable frame rate: the element's caps carry the plug-in's pace, 20 frames a
# second, which the encoder takes for the stream's timing instead of a
# nanosecond tick. $1: the directory of the built element; $2: one of links to the system plug-ins
# the recording uses, and no others.
set -euo pipefail
export GST_PLUGIN_PATH_1_0=$1 GST_PLUGIN_SYSTEM_PATH_1_0=$2
for element in x264enc h264parse splitmuxsink; do
    gst-inspect-1.0 --exists "$element" || { echo "SKIP: no $element (gstreamer1.0-plugins-ugly, -bad, -good)"; exit 77; }
done
command -v ffprobe > /dev/null || { echo "SKIP: no ffprobe (ffmpeg)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_REGISTRY=$work/registry.bin
out=$(timeout 60 gst-launch-1.0 -e do3thinksrc num-buffers=30 ! videoconvert ! video/x-raw,format=I420 ! x264enc \
    ! h264parse ! splitmuxsink location="$work/rec-%02d.mp4" 2>&1) || { echo "$out"; echo "FAIL: the recording did not run"; exit 1; }
[ -s "$work/rec-00.mp4" ] || { echo "$out"; echo "FAIL: no recording"; exit 1; }
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of default=noprint_wrappers=1:nokey=1 \
    "$work/rec-00.mp4")
echo "ffprobe: r_frame_rate=$rate"
# At most 20 frames a second come from the plug-in: a usable rate is a few to some tens a second.
if ! awk -F/ -v r="$rate" 'BEGIN { split(r, f, "/"); exit !(f[2] > 0 && f[1] / f[2] >= 1 && f[1] / f[2] <= 60) }'; then
    echo "FAIL: the recording's frame rate $rate is not a camera's"; exit 1
fi
echo "PASS"
