#!/usr/bin/env bash
# Simulated network cameras on a virtual network, with the real arping: a host namespace with a
# bridge (192.168.50.1/24) as the host interface, three cameras each in a namespace of its own on
# a veth pair to the bridge, and a bystander that holds 192.168.50.253. One camera repeats
# another's address, one lies outside the subnet. `camhost list` must move those two into the
# subnet onto addresses that nobody answers for, leave the first where it is, and a second
# discovery must leave all three alone. Every probe stays inside these namespaces, which live
# only as long as the script, killed or not (private.sh), and are removed on every exit.
#   usage: network-cameras.sh CAMHOST
set -u
camhost=$(realpath "$1")
. "$(dirname "$0")/private.sh"
netns_need_root "network cameras on a virtual network"
netns_find_arping
netns_private "$@"
tag=$$
host=do3think-host-$tag
cameras=(NETCAM-A NETCAM-B NETCAM-C)
namespaces=("$host" do3think-camA-$tag do3think-camB-$tag do3think-camC-$tag do3think-other-$tag)
work=$(mktemp -d)
cleanup() {
    netns_remove "${namespaces[@]}"
    rm -rf "$work"
}
trap cleanup EXIT
netns_exit_on_signals

ip netns add "$host" || netns_skip "cannot create network namespaces"
netns_trace "$host"
ip -n "$host" link set lo up
ip -n "$host" link add br0 type bridge
netns_trace_link br0
ip -n "$host" addr add 192.168.50.1/24 dev br0
ip -n "$host" link set br0 up
for i in 1 2 3 4; do
    ns=${namespaces[$i]}
    ip netns add "$ns"
    netns_trace "$ns"
    ip link add eth0 netns "$ns" type veth peer name port$i netns "$host"
    netns_trace_link eth0
    netns_trace_link port$i
    ip -n "$host" link set port$i master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
done
ip -n "${namespaces[4]}" addr add 192.168.50.253/24 dev eth0 # a bystander that answers ARP

camera() { # NAME ADDRESS NETMASK NAMESPACE
    printf '{"name": "%s", "width": 64, "height": 48, "network": {"address": "%s", "netmask": "%s", "hostAddress": "192.168.50.1", "mac": "02:00:00:00:00:0%s", "link": {"namespace": "%s", "interface": "eth0"}}}' \
        "$1" "$2" "$3" "${#1}" "$4"
}
cat > "$work/scenario.json" <<JSON
{"cameras": [
  $(camera NETCAM-A 192.168.50.20 255.255.255.0 "${namespaces[1]}"),
  $(camera NETCAM-B 192.168.50.20 255.255.255.0 "${namespaces[2]}"),
  $(camera NETCAM-C 10.0.0.5 255.0.0.0 "${namespaces[3]}")
]}
JSON

addresses() {
    for i in 1 2 3; do
        printf '%s %s\n' "${cameras[$((i - 1))]}" "$(ip -n "${namespaces[$i]}" -4 -o addr show dev eth0 | awk '{print $4}')"
    done
}
list() {
    # In the host namespace only; arping from its own directory, nothing else on the PATH.
    ip netns exec "$host" env DVP_SIM_CONFIG="$work/scenario.json" PATH="$(dirname "$arping_path"):/usr/bin:/bin" \
        "$camhost" list > "$work/list.txt" 2> "$work/list.err" &
    wait $! || { cat "$work/list.err"; echo "FAIL: camhost list failed"; exit 1; }
    cat "$work/list.txt"
}

# The cameras hold their addresses before anyone discovers them.
ip -n "${namespaces[1]}" addr add 192.168.50.20/24 dev eth0
ip -n "${namespaces[2]}" addr add 192.168.50.20/24 dev eth0
ip -n "${namespaces[3]}" addr add 10.0.0.5/8 dev eth0
echo "== addresses before discovery (NETCAM-B repeats NETCAM-A's, NETCAM-C is outside 192.168.50.0/24)"
addresses
echo "== camhost list"
list
echo "== addresses after the first discovery"
after=$(addresses)
echo "$after"
a=$(awk '$1 == "NETCAM-A" {print $2}' <<< "$after")
b=$(awk '$1 == "NETCAM-B" {print $2}' <<< "$after")
c=$(awk '$1 == "NETCAM-C" {print $2}' <<< "$after")
fail=0
[ "$a" = 192.168.50.20/24 ] || { echo "FAIL: NETCAM-A, in the subnet and first, was moved to $a"; fail=1; }
[ "$b" = 192.168.50.252/24 ] || { echo "FAIL: NETCAM-B, repeating A's address, is at $b, not .252 (.253 answers)"; fail=1; }
[ "$c" = 192.168.50.251/24 ] || { echo "FAIL: NETCAM-C, outside the subnet, is at $c, not .251"; fail=1; }
grep -q 'NETCAM-B' "$work/list.txt" || { echo "FAIL: NETCAM-B is not listed"; fail=1; }

echo "== camhost list, again"
list
again=$(addresses)
echo "$again"
[ "$again" = "$after" ] || { echo "FAIL: a second discovery moved cameras"; fail=1; }
if grep -q 'set ip config' "$work/list.err"; then echo "FAIL: the second discovery wrote configurations"; fail=1; fi
[ $fail -eq 0 ] && echo "network cameras: conflicting and out-of-subnet addresses moved onto free ones, then left alone"
exit $fail
