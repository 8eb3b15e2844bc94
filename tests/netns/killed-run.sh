#!/usr/bin/env bash
# A network test killed with SIGKILL in the middle of its run leaves nothing behind: no process,
# no network namespace (with its links and bridges) and no mount namespace of that run remains.
# The run notes the inodes and names of every namespace, and the names of the links, it makes
# (DO3THINK_NETNS_TRACE); afterwards no process may be in any of those namespaces, and the
# system's /run/netns and links hold none of those names. Only what the run made is looked at:
# other programs may add and remove namespaces and links meanwhile.
# Before it, a stale namespace of a dead run is removed and a live run's is left alone.
#   usage: killed-run.sh CAMHOST [RUN]          the network cameras' test (or RUN, a script taking
#                                               CAMHOST), killed mid-run
#          killed-run.sh --after S SCRIPT ARGS...  another network test, killed S seconds after
#                                                  it made its namespaces (once its programs run)
set -u
here=$(cd "$(dirname "$0")" && pwd)
after=0.5
if [ "$1" = --after ]; then
    after=$2
    run_test=("$3" "${@:4}")
else
    run_test=("${2:-$here/network-cameras.sh}" "$(realpath "$1")")
fi
. "$here/private.sh"
netns_need_root "the killed-run test"
netns_find_arping
work=$(mktemp -d)
sleep 0 & dead=$!
wait $dead
stale=do3think-stale-$dead
live=do3think-live-$$
trap 'rm -rf "$work"; ip netns del "$stale" 2>/dev/null; ip netns del "$live" 2>/dev/null' EXIT
ip netns add "$stale" && ip netns add "$live" || netns_skip "cannot create network namespaces"
system_links() { ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | sort -u; }
links_before=$(system_links)

DO3THINK_NETNS_TRACE="$work/trace" bash "${run_test[@]}" > "$work/run.log" 2>&1 &
run=$!
made() { [ -f "$work/trace" ] && grep -c '^net ' "$work/trace" || echo 0; }
# Mid-run: once all five namespaces are made (pid, mnt, net of its own and five named ones).
for _ in $(seq 300); do
    [ "$(made)" -ge 6 ] && break
    kill -0 $run 2>/dev/null || break
    sleep 0.1
done
if grep -q '^SKIP' "$work/run.log"; then
    cat "$work/run.log"
    exit 77
fi
[ "$(made)" -ge 6 ] || { cat "$work/run.log"; echo "FAIL: the run did not make its namespaces"; exit 1; }
sleep "$after"
kill -0 $run 2>/dev/null || { cat "$work/run.log"; echo "FAIL: the run ended before it could be killed"; exit 1; }
kill -KILL $run
wait $run 2>/dev/null

# Every process of the system, with the inodes of its namespaces.
in_namespaces() {
    local p kind inode
    for p in /proc/[0-9]*; do
        for kind in pid mnt net; do
            inode=$(stat -L -c %i "$p/ns/$kind" 2>/dev/null) || continue
            echo "$kind $inode ${p#/proc/}"
        done
    done
}
fail=1
for _ in $(seq 50); do
    left=$(in_namespaces | awk 'NR == FNR {want[$1 " " $2] = 1; next} ($1 " " $2) in want' "$work/trace" -)
    [ -z "$left" ] && { fail=0; break; }
    sleep 0.1
done
if [ $fail -ne 0 ]; then
    echo "FAIL: processes remain in the killed run's namespaces:"
    echo "$left"
fi
# The run's own names only: a namespace it named that the system lists now, and a link it named
# that the system has now and did not have before.
netns_now=$(ip netns list 2>/dev/null | awk '{print $1}' | sort -u)
added=$(comm -12 <(awk '$1 == "net" && NF >= 3 {print $3}' "$work/trace" | sort -u) <(echo "$netns_now") | awk 'NF' | tr '\n' ' ')
[ -z "$added" ] || { echo "FAIL: the run left in /run/netns: $added"; fail=1; }
traced_links=$(awk '$1 == "link" {print $2}' "$work/trace" | sort -u)
new_links=$(comm -13 <(echo "$links_before") <(system_links))
links_left=$(comm -12 <(echo "$traced_links") <(echo "$new_links") | awk 'NF' | tr '\n' ' ')
[ -z "$links_left" ] || { echo "FAIL: the run left links: $links_left"; fail=1; }
ip netns list | grep "^$stale\b" > /dev/null && { echo "FAIL: the stale $stale of a dead run was not removed"; fail=1; }
ip netns list | grep "^$live\b" > /dev/null || { echo "FAIL: the live run's $live was removed"; fail=1; }
[ $fail -eq 0 ] && echo "killed mid-run: $(grep -c '^net ' "$work/trace") namespaces of the run, none left with a process, nothing of it in /run/netns or the links"
exit $fail
