#!/usr/bin/env bash
# The probe against the real arping tool: two network namespaces joined by a veth pair, one of
# them holding an address that answers ARP. A real reply must count as in use, real silence
# ("Timeout") as free. Nothing leaves the two namespaces, which live only as long as the
# script (private.sh).
#   usage: arping-e2e.sh PROBE_PROGRAM
set -u
probe=$(realpath "$1")
. "$(dirname "$0")/private.sh"
netns_need_root "the arping end-to-end test"
netns_find_arping
netns_private "$@"
a="do3think-arpA-$$"; b="do3think-arpB-$$"
trap 'netns_remove "$a" "$b"' EXIT
netns_exit_on_signals
ip netns add "$a" && ip netns add "$b" || netns_skip "cannot create network namespaces"
ip link add vA netns "$a" type veth peer name vB netns "$b"
ip -n "$a" addr add 10.77.0.1/24 dev vA && ip -n "$a" link set vA up && ip -n "$a" link set lo up
ip -n "$b" addr add 10.77.0.2/24 dev vB && ip -n "$b" link set vB up && ip -n "$b" link set lo up
sleep 1 # let the link come up before the first probe
out=$(PATH="$(dirname "$arping_path"):/usr/bin:/bin" ip netns exec "$a" "$probe" 10.77.0.2 10.77.0.3)
echo "$out"
fail=0
grep -qx "10.77.0.2 in-use" <<<"$out" || { echo "FAIL: the answering address did not count as in use"; fail=1; }
grep -qx "10.77.0.3 free" <<<"$out" || { echo "FAIL: the silent address did not count as free"; fail=1; }
[ $fail -eq 0 ] && echo "1 passed, 0 failed"
exit $fail
