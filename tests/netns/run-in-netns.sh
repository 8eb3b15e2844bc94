#!/usr/bin/env bash
# Runs a test program inside a network namespace of its own, with host interfaces of known
# addresses (bridges without ports: no traffic can leave the namespace), and removes the
# namespace afterwards, also when the test fails or is interrupted; it lives only as long as the
# script, killed or not (private.sh).
#   br0 192.168.1.10/24   br1 10.20.0.253/24   br2 172.16.5.5/32   br3 10.30.0.2/30
#   br4 10.31.0.0/31
set -u
. "$(dirname "$0")/private.sh"
netns_need_root "network namespace tests"
netns_private "$@"
ns="do3think-ipcfg-$$"
trap 'netns_remove "$ns"' EXIT
netns_exit_on_signals
ip netns add "$ns" 2>/dev/null || netns_skip "cannot create a network namespace here"
netns_trace "$ns"
n() { ip -n "$ns" "$@"; }
n link set lo up
n link add br0 type bridge && n addr add 192.168.1.10/24 dev br0 && n link set br0 up
n link add br1 type bridge && n addr add 10.20.0.253/24 dev br1 && n link set br1 up
n link add br2 type bridge && n addr add 172.16.5.5/32 dev br2 && n link set br2 up
n link add br3 type bridge && n addr add 10.30.0.2/30 dev br3 && n link set br3 up
n link add br4 type bridge && n addr add 10.31.0.0/31 dev br4 && n link set br4 up
ip netns exec "$ns" "$@" &
wait $!
