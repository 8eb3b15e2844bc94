#!/usr/bin/env bash
# A network test that is broken on purpose, for killed-run-check.sh: it makes six named network
# namespaces in the system's /run/netns, not in a private one, notes them in its trace and
# waits to be killed, so that they outlive it. Their names are not those of a run that others'
# clean-up of stale namespaces removes: only the check removes them.
#   usage: leaky-run.sh CAMHOST (not used)
set -u
. "$(dirname "$0")/private.sh"
netns_need_root "the leaky run"
for n in a b c d e f; do
    ip netns add "do3think-leak-$n-$$" || netns_skip "cannot create network namespaces"
    netns_trace "do3think-leak-$n-$$"
done
sleep 120 &
wait $!
