# Sourced first by every script that makes network namespaces. `netns_private "$@"` runs the
# rest of the script in mount, network and PID namespaces of its own, with a private
# /run/netns: the namespaces, links and processes it makes live only as long as it does, so
# that nothing outlives it even when it is killed with SIGKILL (unshare's child is killed with
# it, and with the last process of those namespaces goes everything in them). Before that it
# removes what older runs left in the system's /run/netns: namespaces named do3think-NAME-PID
# whose PID no longer runs; a live run's are never touched.
#   netns_skip MESSAGE: exit 77 with a SKIP line.
#   netns_need_root WHAT, netns_find_arping: the common preconditions.
#   netns_remove NAME...: kills every process in these namespaces, then deletes them.
#   netns_exit_on_signals: HUP, INT and TERM end the script with 128 + the signal's number, so
#   that its EXIT trap cleans up.
#   netns_trace NAME: with DO3THINK_NETNS_TRACE set, notes the namespace's inode and name there
#   (tests); netns_trace_link NAME notes a link the script makes.

netns_skip() {
    echo "SKIP: $1; not run"
    exit 77
}

netns_need_root() {
    [ "$(id -u)" -eq 0 ] || netns_skip "$1 needs root (ip netns, raw sockets)"
}

netns_find_arping() {
    arping_path=$(PATH="$PATH:/usr/sbin:/sbin" command -v arping || true)
    [ -n "$arping_path" ] || netns_skip "arping is not installed"
}

netns_remove() {
    local ns
    for ns in "$@"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
        ip netns del "$ns" 2>/dev/null
    done
}

netns_exit_on_signals() {
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

netns_remove_stale() {
    local ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        [[ "$ns" =~ ^do3think-[A-Za-z]+-([0-9]+)$ ]] || continue
        pid=${BASH_REMATCH[1]}
        kill -0 "$pid" 2>/dev/null && continue
        netns_remove "$ns" && echo "removed the stale namespace $ns of an earlier run"
    done
}

netns_trace() {
    [ -n "${DO3THINK_NETNS_TRACE:-}" ] || return 0
    echo "net $(stat -L -c %i "/run/netns/$1") $1" >> "$DO3THINK_NETNS_TRACE"
}

netns_trace_link() {
    [ -n "${DO3THINK_NETNS_TRACE:-}" ] || return 0
    echo "link $1" >> "$DO3THINK_NETNS_TRACE"
}

netns_private() {
    # Inside, the script is the first process of its own PID namespace.
    if [ -n "${DO3THINK_NETNS_PRIVATE:-}" ] && [ $$ -eq 1 ]; then
        # Inside: a /run/netns of this mount namespace only.
        mount --make-rprivate / || netns_skip "cannot make the mounts private"
        mkdir -p /run/netns
        mount -t tmpfs -o size=1m,mode=0755 do3think-netns /run/netns || netns_skip "cannot mount a private /run/netns"
        if [ -n "${DO3THINK_NETNS_TRACE:-}" ]; then
            for kind in pid mnt net; do
                echo "$kind $(stat -L -c %i /proc/self/ns/$kind)" >> "$DO3THINK_NETNS_TRACE"
            done
        fi
        return 0
    fi
    unset DO3THINK_NETNS_PRIVATE
    netns_remove_stale
    command -v unshare > /dev/null || netns_skip "unshare (util-linux) is not installed"
    unshare --mount --net --pid --fork true 2> /dev/null || netns_skip "cannot make private namespaces here"
    DO3THINK_NETNS_PRIVATE=1 exec unshare --mount --net --pid --fork --kill-child --mount-proc bash "$0" "$@"
}
