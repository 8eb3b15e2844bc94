#!/usr/bin/env bash
# A recording of do3thinksrc through x264enc, h264parse and splitmuxsink (MP4) that ffprobe
# reads as a camera's: every frame, at the camera's pace, and the encoder's timing a frame rate
# (the caps' 20/1, the plug-in's pace) instead of a nanosecond tick. Not ffprobe's
# r_frame_rate: for frame times that vary it is a guess of a base rate that fits them, which now
# and then lands on 120/1. $1: the directory of the built element; $2: one of links to the system
# plug-ins the recording uses, and no others.
set -euo pipefail
export GST_PLUGIN_PATH_1_0=$1 GST_PLUGIN_SYSTEM_PATH_1_0=$2
for element in x264enc h264parse splitmuxsink; do
    gst-inspect-1.0 --exists "$element" || { echo "SKIP: no $element (gstreamer1.0-plugins-ugly, -bad, -good)"; exit 77; }
done
command -v ffprobe > /dev/null && command -v ffmpeg > /dev/null || { echo "SKIP: no ffprobe (ffmpeg)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_REGISTRY=$work/registry.bin
out=$(timeout 60 gst-launch-1.0 -e do3thinksrc num-buffers=30 ! videoconvert ! video/x-raw,format=I420 ! x264enc \
    ! h264parse ! splitmuxsink location="$work/rec-%02d.mp4" 2>&1) || { echo "$out"; echo "FAIL: the recording did not run"; exit 1; }
[ -s "$work/rec-00.mp4" ] || { echo "$out"; echo "FAIL: no recording"; exit 1; }
# The encoder's timing, from the stream's parameter set (time_scale over two ticks a frame): the
# rate the caps gave it, not a nanosecond tick.
timing=$(ffmpeg -hide_banner -nostdin -v info -i "$work/rec-00.mp4" -c copy -bsf:v trace_headers -f null - 2>&1 |
    awk '$5 == "num_units_in_tick" { tick = $NF } $5 == "time_scale" { scale = $NF; exit }
         END { if (tick > 0 && scale > 0) printf "%g", scale / (2 * tick) }')
# What a player counts: the frames, the stream's length and the time from each frame to the next.
stream() { ffprobe -v error -select_streams v:0 -show_entries "stream=$1" -of csv=p=0 "$work/rec-00.mp4"; }
frames=$(stream nb_frames) duration=$(stream duration)
steps=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$work/rec-00.mp4" | sort -g |
    awk 'NR > 1 { printf "%s%.1f", (NR > 2 ? " " : ""), ($1 - last) * 1000 } { last = $1 }')
echo "ffprobe: timing $timing frames a second, $frames frames in $duration s, ms between frames: $steps"
fail() { echo "FAIL: $*"; exit 1; }
# At most 20 frames a second come from the plug-in: a camera's rate is a few to some tens a second.
awk -v r="$timing" 'BEGIN { exit !(r >= 1 && r <= 60) }' || fail "the stream's timing ${timing:-(none)} is not a camera's rate"
# Every frame but the odd one: on a machine busy beyond its two cores one in 30 was seen missing.
[[ "$frames" =~ ^[0-9]+$ ]] && [ "$frames" -ge 28 ] && [ "$frames" -le 30 ] || fail "$frames frames recorded of 30"
# The frames' times are the camera's pace: on average at most 60 a second (no tick), and at least
# one (a loaded machine's polls come late; the element takes the newest image when they do).
awk -v n="$frames" -v d="$duration" 'BEGIN { exit !(d > 0 && n / d >= 1 && n / d <= 60) }' ||
    fail "$frames frames in $duration s is not a camera's pace"
# Each frame after the one before, none at the same time.
awk -v s="$steps" -v f="$frames" 'BEGIN { n = split(s, step, " "); for (i = 1; i <= n; ++i) if (step[i] <= 0) exit 1; exit n != f - 1 }' ||
    fail "the frames' times do not each follow the one before"
echo "PASS"
