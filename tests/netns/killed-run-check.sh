#!/usr/bin/env bash
# killed-run.sh judges only what its own run made: it passes while a namespace of some other
# program comes and goes, and it still fails when its run leaves a namespace behind.
#   usage: killed-run-check.sh CAMHOST
set -u
camhost=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/private.sh"
netns_need_root "the killed-run check"
work=$(mktemp -d)
foreign=other-program-$$
churn=
cleanup() {
    [ -n "$churn" ] && kill "$churn" 2>/dev/null && wait "$churn" 2>/dev/null
    ip netns del "$foreign" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail=0

# Another program adds a namespace of its own once the run has begun, and removes it only
# after the run has been judged.
( sleep 1; ip netns add "$foreign" ) &
churn=$!
bash "$here/killed-run.sh" "$camhost" > "$work/foreign.log" 2>&1
rc=$?
wait "$churn" 2>/dev/null; churn=
ip netns list | grep "^$foreign\b" > /dev/null || { echo "FAIL: the foreign namespace was not there during the run"; fail=1; }
ip netns del "$foreign" 2>/dev/null
[ $rc -eq 77 ] && { cat "$work/foreign.log"; exit 77; }
[ $rc -eq 0 ] || { cat "$work/foreign.log"; echo "FAIL: a foreign namespace coming and going failed the killed run ($rc)"; fail=1; }

# A run that leaves its namespaces in the system's /run/netns.
bash "$here/killed-run.sh" "$camhost" "$here/leaky-run.sh" > "$work/leak.log" 2>&1
rc=$?
leaked=$(grep -o 'do3think-leak-[a-f]-[0-9]*' "$work/leak.log" | sort -u)
for ns in $leaked; do ip netns del "$ns" 2>/dev/null; done
if [ $rc -eq 0 ] || ! grep -q 'FAIL: the run left in /run/netns: do3think-leak-a-' "$work/leak.log"; then
    cat "$work/leak.log"
    echo "FAIL: a run that left its namespaces behind passed the killed-run test ($rc)"
    fail=1
fi
[ $fail -eq 0 ] && echo "killed run: a foreign namespace is not the run's; a namespace the run left is found ($(echo $leaked | wc -w) of 6)"
exit $fail
