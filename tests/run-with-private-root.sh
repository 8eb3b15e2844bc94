#!/usr/bin/env bash
# Runs a test program in a private mount namespace with an empty tmpfs on /root, so that tests of
# file removal under /root never touch anyone's real files.
set -u
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a private /root needs root (unshare -m); not run"
    exit 77
fi
if ! unshare -m true 2>/dev/null; then
    echo "SKIP: cannot make a private mount namespace here; not run"
    exit 77
fi
exec unshare -m --propagation private sh -c 'mount -t tmpfs do3think-test /root && DO3THINK_PRIVATE_ROOT=1 exec "$@"' sh "$@"
