#!/usr/bin/env bash
# A site on one machine (as root): host namespaces, each with simulated network cameras on a
# bridge (every camera answering ARP in a namespace of its own, given an address by the
# plug-in's discovery where it needs one) and do3think-serve for them; a router; and a recorder
# namespace that records every stream with gst-launch-1.0 rtspsrc ! splitmuxsink in 10-second
# MKV segments, restarted whenever it ends, as a unit with Restart=always would be. During the run
# cameras are lost and come back (one at another size, one never), a server is killed and
# started again, and one host's link to the recorder is cut with nftables. Then every recorded
# frame is decoded with ffprobe, every gap matched to a fault, and the table printed (site.py).
# Everything lives in namespaces of the run's own (private.sh) and goes with it, killed or not.
#   usage: site.sh DO3THINK_SERVE GST_PLUGIN_DIR [--hosts N] [--cameras N] [--seconds S]
#                  [--warmup S] [--out DIR] [--plot FILE.png]
#   (GST_PLUGIN_DIR holds the do3thinksrc element the server uses.)
#   --hosts 4 --cameras 8 --seconds 60 is the full site with its faults; anything smaller gets
#   one fault of each kind (two hosts of two cameras at least).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/private.sh"
netns_need_root "the site"
netns_find_arping
for tool in nft gst-launch-1.0 ffprobe curl; do
    command -v "$tool" > /dev/null || netns_skip "$tool is not installed"
done
/usr/bin/python3 -c 'import matplotlib' 2> /dev/null || netns_skip "matplotlib (python3-matplotlib) is not installed"
serve=$(realpath "$1")
gst_plugins=$(realpath "$2")
shift 2
netns_private "$serve" "$gst_plugins" "$@"

hosts=2 cameras=2 seconds=20 warmup=25 out="" plot=""
while [ $# -gt 0 ]; do
    case "$1" in
        --hosts) hosts=$2; shift 2 ;;
        --cameras) cameras=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --plot) plot=$2; shift 2 ;;
        *) echo "site: unknown option $1"; exit 2 ;;
    esac
done
[ -x "$serve" ] || { echo "FAIL: no server at $serve"; exit 1; }
gst-inspect-1.0 rtspsrc > /dev/null 2>&1 || netns_skip "rtspsrc (gstreamer1.0-rtsp) is not installed"
gst-inspect-1.0 x264enc > /dev/null 2>&1 || netns_skip "x264enc (gstreamer1.0-plugins-ugly) is not installed"

tag=$$
work=$(mktemp -d)
[ -n "$out" ] || out=$work/out
mkdir -p "$out" "$work/rec" "$work/metrics" "$work/logs"
core=do3think-core-$tag
recorder=do3think-rec-$tag
namespaces=("$core" "$recorder")
host_ns() { echo "do3think-host$1-$tag"; }
camera_ns() { echo "do3think-cam$1x$2-$tag"; }
camera_name() { echo "line$(( $1 + 1 ))-cam$(( $2 + 1 ))"; }
uplink() { echo "10.98.$1.2"; }        # the host's address towards the recorder, where it serves
camera_net() { echo "192.168.$(( 100 + $1 ))"; }

# What the recorders and servers said, and when each recorder ran (start, end, exit status).
keep_logs() {
    mkdir -p "$out/logs"
    cp "$work"/logs/*.log "$out/logs/" 2>/dev/null
    while read -r h c name; do
        cp "$work/rec/$name/log" "$out/logs/recorder-$name.log" 2>/dev/null
        cp "$work/rec/$name/runs" "$out/logs/recorder-$name.runs" 2>/dev/null
    done < "$work/cameras"
}
cleanup() {
    exec 2> /dev/null # no job notices for what is killed here
    [ "$out" != "$work/out" ] && keep_logs
    [ -n "${DO3THINK_SITE_KEEP:-}" ] && cp -r "$work" "$DO3THINK_SITE_KEEP"
    touch "$work/stop"
    netns_remove "${namespaces[@]}"
    rm -rf "$work"
}
trap cleanup EXIT
netns_exit_on_signals
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# --- the network: a router, the recorder, and per host a bridge for its cameras and an uplink
ip netns add "$core" || netns_skip "cannot create network namespaces"
netns_trace "$core"
ip netns add "$recorder"
netns_trace "$recorder"
ip -n "$core" link set lo up
ip netns exec "$core" sysctl -qw net.ipv4.ip_forward=1
ip -n "$recorder" link set lo up
ip link add eth0 netns "$recorder" type veth peer name rec netns "$core"
ip -n "$core" addr add 10.99.0.1/24 dev rec && ip -n "$core" link set rec up
ip -n "$recorder" addr add 10.99.0.2/24 dev eth0 && ip -n "$recorder" link set eth0 up
ip -n "$recorder" route add default via 10.99.0.1
for h in $(seq 0 $(( hosts - 1 ))); do
    ns=$(host_ns $h)
    namespaces+=("$ns")
    ip netns add "$ns"
    netns_trace "$ns"
    ip -n "$ns" link set lo up
    ip link add up0 netns "$ns" type veth peer name "h$h" netns "$core"
    ip -n "$core" addr add "10.98.$h.1/24" dev "h$h" && ip -n "$core" link set "h$h" up
    ip -n "$ns" addr add "$(uplink $h)/24" dev up0 && ip -n "$ns" link set up0 up
    ip -n "$ns" route add default via "10.98.$h.1"
    ip -n "$ns" link add br0 type bridge
    ip -n "$ns" addr add "$(camera_net $h).1/24" dev br0
    ip -n "$ns" link set br0 up
    for c in $(seq 0 $(( cameras - 1 ))); do
        cns=$(camera_ns $h $c)
        namespaces+=("$cns")
        ip netns add "$cns"
        netns_trace "$cns"
        ip link add eth0 netns "$cns" type veth peer name "c$c" netns "$ns"
        ip -n "$ns" link set "c$c" master br0 up
        ip -n "$cns" link set lo up
        ip -n "$cns" link set eth0 up
        # Where a camera stands before discovery: most in the subnet, every fourth outside it
        # (a camera from the factory), and every fifth repeating the first one's address.
        if [ $(( c % 4 )) -eq 1 ]; then
            ip -n "$cns" addr add "169.254.$h.$(( 10 + c ))/16" dev eth0
        elif [ $c -gt 0 ] && [ $(( c % 5 )) -eq 4 ]; then
            ip -n "$cns" addr add "$(camera_net $h).20/24" dev eth0
        else
            ip -n "$cns" addr add "$(camera_net $h).$(( 20 + c ))/24" dev eth0
        fi
    done
done
echo "site: $hosts hosts of $cameras cameras, ${#namespaces[@]} namespaces"

# --- the faults, on one timeline (Unix ms) from t0, the end of the warm-up
t0=$(( $(now_ms) + warmup * 1000 ))
: > "$work/plan"
plan() { echo "$*" >> "$work/plan"; }   # KIND HOST CAMERA START_S END_S [WIDTH HEIGHT]
if [ "$hosts" -ge 4 ] && [ "$cameras" -ge 8 ] && [ "$seconds" -ge 60 ]; then
    plan loss 0 1 10 13
    plan loss 1 2 14 17
    plan loss 2 3 18 21
    plan loss 3 4 22 25
    plan resize 1 5 26 29 800 600
    plan kill 2 - 34 36
    plan cut 3 - 44 47
    plan gone 0 6 50 "$seconds"
else
    [ "$hosts" -ge 2 ] && [ "$cameras" -ge 2 ] || { echo "site: two hosts of two cameras at least"; exit 2; }
    [ "$seconds" -ge 20 ] || { echo "site: 20 seconds at least"; exit 2; }
    plan loss 0 0 3 6
    plan resize 1 1 4 7 800 600
    plan kill 1 - 9 11
    plan cut 0 - 13 16
    plan gone 0 1 17 "$seconds"
fi

# Each host's scenario: its cameras as network cameras on their own interfaces, colour and
# monochrome in turn, 640x480 at 20 frames a second, with the camera faults of that host at
# their times on the shared clock (a restarted server finds them as they were left).
for h in $(seq 0 $(( hosts - 1 ))); do
    {
        echo '{"cameras": ['
        for c in $(seq 0 $(( cameras - 1 ))); do
            [ $c -gt 0 ] && echo ','
            color=true
            [ $(( c % 2 )) -eq 1 ] && color=false
            printf '{"name": "%s", "width": 640, "height": 480, "fps": 20, "color": %s, "network": {"address": "169.254.0.1", "netmask": "255.255.0.0", "hostAddress": "%s.1", "mac": "02:00:00:00:%02x:%02x", "link": {"namespace": "%s", "interface": "eth0"}}}' \
                "$(camera_name $h $c)" "$color" "$(camera_net $h)" $h $c "$(camera_ns $h $c)"
        done
        echo '], "events": ['
        first=1
        while read -r kind fh fc start end width height; do
            [ "$fh" = "$h" ] || continue
            case "$kind" in loss | resize | gone) ;; *) continue ;; esac
            name=$(camera_name $h $fc)
            [ $first -eq 1 ] || echo ','
            first=0
            printf '{"atUnixMs": %d, "disconnect": "%s"}' $(( t0 + start * 1000 )) "$name"
            if [ "$kind" = loss ]; then
                printf ', {"atUnixMs": %d, "reconnect": "%s"}' $(( t0 + end * 1000 )) "$name"
            elif [ "$kind" = resize ]; then
                printf ', {"atUnixMs": %d, "reconnect": "%s", "width": %d, "height": %d}' $(( t0 + end * 1000 )) "$name" "$width" "$height"
            fi
        done < "$work/plan"
        echo ']}'
    } > "$work/scenario-$h.json"
done

# --- the servers
server_config() { # HOST: its cameras in H.264 only (what the recorder records)
    local c color
    printf '{"address": "%s", "rtspPort": 8554, "httpPort": 8080, "simulator": true, "cameras": [' "$(uplink $1)"
    for c in $(seq 0 $(( cameras - 1 ))); do
        [ $c -gt 0 ] && printf ', '
        color=true
        [ $(( c % 2 )) -eq 1 ] && color=false
        printf '{"camera": "%s", "color": %s, "lossless": false}' "$(camera_name $1 $c)" "$color"
    done
    printf ']}\n'
}
declare -A server_pid
start_server() { # HOST
    local h=$1
    server_config $h > "$work/serve-$h.json"
    ip netns exec "$(host_ns $h)" env DVP_SIM_CONFIG="$work/scenario-$h.json" \
        PATH="$(dirname "$arping_path"):/usr/bin:/bin" \
        GST_PLUGIN_PATH="$gst_plugins" GST_REGISTRY="$work/registry-$h.bin" \
        "$serve" --config "$work/serve-$h.json" >> "$work/logs/serve-$h.log" 2>&1 &
    server_pid[$h]=$!
    echo "$h ${server_pid[$h]} $(now_ms)" >> "$work/servers"
}
: > "$work/servers"
for h in $(seq 0 $(( hosts - 1 ))); do
    start_server $h
done

# Published frames, as each server counts them, twice a second from inside each host.
scrape() {
    local h
    while [ ! -e "$work/stop" ]; do
        for h in $(seq 0 $(( hosts - 1 ))); do
            { echo "T $(now_ms)"; ip netns exec "$(host_ns $h)" curl -s -m 1 "http://$(uplink $h):8080/metrics"; } >> "$work/metrics/$h.log" 2>/dev/null
        done
        sleep 0.5
    done
}
scrape &
scraper=$!

# --- the recorder: one gst-launch-1.0 per camera, restarted when it ends (RestartSec=500ms)
cat > "$work/record.sh" <<'EOF'
url=$1 dir=$2 stop=$3
while [ ! -e "$stop" ]; do
    start=$(( $(date +%s%N) / 1000000 ))
    mkdir -p "$dir/$start"
    gst-launch-1.0 -e rtspsrc location="$url" latency=200 ! rtph264depay ! h264parse \
        ! splitmuxsink muxer=matroskamux max-size-time=10000000000 location="$dir/$start/seg%05d.mkv" \
        >> "$dir/log" 2>&1 &
    wait $!
    rc=$?
    echo "$start $(( $(date +%s%N) / 1000000 )) $rc" >> "$dir/runs"
    sleep 0.5
done
EOF
recorders=()
: > "$work/cameras"
for h in $(seq 0 $(( hosts - 1 ))); do
    for c in $(seq 0 $(( cameras - 1 ))); do
        name=$(camera_name $h $c)
        echo "$h $c $name" >> "$work/cameras"
        mkdir -p "$work/rec/$name"
        ip netns exec "$recorder" bash "$work/record.sh" "rtsp://$(uplink $h):8554/$name" "$work/rec/$name" "$work/stop" &
        recorders+=($!)
    done
done

# Threads, descriptors, memory and CPU ticks of a process (or of the recorder's processes).
proc_line() { # PID
    local p=$1 stat threads fds rss
    [ -r "/proc/$p/stat" ] || return 0
    stat=$(sed 's/^.*) //' "/proc/$p/stat")
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$p/status")
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status")
    fds=$(ls "/proc/$p/fd" 2>/dev/null | wc -l)
    # fields after the name: 12 utime, 13 stime, 14 cutime, 15 cstime (from 1 = state)
    echo "$p $(awk '{print $12, $13, $14, $15}' <<< "$stat") $threads $fds $rss"
}
sample_server() { # LABEL HOST: and what its descriptors are, by kind
    echo "$1 $(now_ms) server $2 $(proc_line ${server_pid[$2]})" >> "$work/proc"
    find "/proc/${server_pid[$2]}/fd" -mindepth 1 -printf '%l\n' 2>/dev/null | sed 's/[0-9][0-9]*/N/g' | sort | uniq -c \
        > "$work/fds-$1-$2"
}
sample() { # LABEL
    local h r child
    for h in $(seq 0 $(( hosts - 1 ))); do
        sample_server "$1" $h
    done
    for r in "${recorders[@]}"; do
        echo "$1 $(now_ms) loop - $(proc_line $r)" >> "$work/proc"
        for child in $(cat "/proc/$r/task/$r/children" 2>/dev/null); do
            echo "$1 $(now_ms) recorder - $(proc_line $child)" >> "$work/proc"
        done
    done
}
: > "$work/proc"
until_ms() { # T: sleeps until the shared clock reaches T
    local left=$(( $1 - $(now_ms) ))
    [ $left -gt 0 ] && sleep "$(awk -v l=$left 'BEGIN {printf "%.3f", l / 1000}')"
    return 0
}

# The site must be recording every camera before the faults begin.
launched=$(now_ms)
unrecorded() {
    while read -r h c name; do ls "$work/rec/$name"/*/seg*.mkv > /dev/null 2>&1 || echo "$name"; done < "$work/cameras"
}
while [ $(now_ms) -lt $(( t0 - 3000 )) ] && [ -n "$(unrecorded)" ]; do
    sleep 0.5
done
missing=$(unrecorded)
[ -z "$missing" ] && echo "site: every camera recorded $(( ($(now_ms) - launched) / 1000 )) s after the servers started; the run begins $(( (t0 - $(now_ms)) / 1000 )) s later"
if [ -n "$missing" ]; then
    echo "FAIL: after a warm-up of $warmup s nothing is recorded of: $(echo $missing)"
    for h in $(seq 0 $(( hosts - 1 ))); do grep -v 'set ip config' "$work/logs/serve-$h.log" | tail -15; done
    tail -3 "$work/rec/$(echo $missing | awk '{print $1}')/log"
    exit 1
fi
echo "== addresses after discovery"
while read -r h c name; do
    printf '%s %s\n' "$name" "$(ip -n "$(camera_ns $h $c)" -4 -o addr show dev eth0 | awk '{print $4}' | tr '\n' ' ')"
done < "$work/cameras" | column -t
until_ms $t0
sample start

# --- the run: the faults of the plan that the harness itself makes
while read -r kind fh fc start end width height; do
    case "$kind" in
        kill)
            until_ms $(( t0 + start * 1000 ))
            sample_server kill $fh
            kill -KILL "${server_pid[$fh]}"
            disown "${server_pid[$fh]}" 2>/dev/null
            killed=$(now_ms)
            echo "kill $fh - $killed" >> "$work/done"
            until_ms $(( killed + (end - start) * 1000 ))
            start_server $fh
            echo "restart $fh - $(now_ms)" >> "$work/done"
            # Its resources once it streams every camera again (a second after), to compare
            # with those at the end.
            (
                for _ in $(seq 100); do
                    up=$(ip netns exec "$(host_ns $fh)" curl -s -m 1 "http://$(uplink $fh):8080/metrics" | grep -c '^do3think_camera_up{.*} 1$')
                    [ "$up" -ge "$cameras" ] && break
                    sleep 0.2
                done
                sleep 1
                sample_server restarted $fh
            ) &
            ;;
        cut)
            until_ms $(( t0 + start * 1000 ))
            ip netns exec "$core" nft -f - <<EOF
table inet do3think_cut {
    chain forward {
        type filter hook forward priority 0; policy accept;
        iifname "h$fh" drop
        oifname "h$fh" drop
    }
}
EOF
            cut=$(now_ms)
            echo "cut $fh - $cut" >> "$work/done"
            until_ms $(( cut + (end - start) * 1000 ))
            ip netns exec "$core" nft delete table inet do3think_cut
            echo "uncut $fh - $(now_ms)" >> "$work/done"
            ;;
    esac
done < "$work/plan"
until_ms $(( t0 + seconds * 1000 ))
sample end

# --- the end: the recordings closed cleanly (EOS), then the servers
touch "$work/stop"
for r in "${recorders[@]}"; do
    for child in $(cat "/proc/$r/task/$r/children" 2>/dev/null); do kill -INT "$child" 2>/dev/null; done
done
for r in "${recorders[@]}"; do
    for _ in $(seq 100); do kill -0 "$r" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$r" 2>/dev/null
    wait "$r" 2>/dev/null
done
for h in $(seq 0 $(( hosts - 1 ))); do
    kill -TERM "${server_pid[$h]}" 2>/dev/null
done
for h in $(seq 0 $(( hosts - 1 ))); do
    wait "${server_pid[$h]}" 2>/dev/null
done
wait $scraper 2>/dev/null

args=(--work "$work" --t0 "$t0" --seconds "$seconds" --json "$out/site.json")
[ -n "$plot" ] && args+=(--plot "$plot")
/usr/bin/python3 "$here/site.py" "${args[@]}" | tee "$out/site.txt"
rc=${PIPESTATUS[0]}
exit $rc
