#!/usr/bin/env bash
# The Debian packages made from this build tree: clean under lintian (no error, no warning),
# with the man pages and camhost's bash completion in them.
#   usage: lintian.sh BUILD_DIR
set -euo pipefail
build=$1
command -v lintian > /dev/null || { echo "SKIP: lintian is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -D CPACK_PACKAGING_INSTALL_PREFIX=/usr -B "$work" > "$work/cpack.log" \
    || { cat "$work/cpack.log"; exit 1; }
rm -rf "$work/_CPack_Packages"
# This tree installs libraries in lib/, where the packages scripts/packages makes use Debian's
# multiarch directory; only the tag that difference raises is set aside.
for package in "$work"/*.deb; do
    lintian --fail-on error,warning --suppress-tags pkg-config-unavailable-for-cross-compilation "$package" \
        2> >(grep -v "running with root privileges" >&2)
done
has() { # package file
    dpkg-deb -c "$work/$1"_*.deb | grep -- "$2" > /dev/null || { echo "FAIL: $1 lacks $2"; exit 1; }
}
has do3think ./usr/share/man/man1/camhost.1.gz
has do3think ./usr/share/bash-completion/completions/camhost
has do3think ./usr/share/doc/do3think/copyright
has do3think-viewer ./usr/share/man/man1/camviewer.1.gz
has do3think-simulator ./usr/bin/do3think-sim
has do3think-simulator ./usr/share/man/man1/do3think-sim.1.gz
# The guides: the README, the simulator's scenario format and the element's bus messages.
has do3think ./usr/share/doc/do3think/README.md
has do3think-simulator ./usr/share/doc/do3think-simulator/README.md
has gstreamer1.0-do3think ./usr/share/doc/gstreamer1.0-do3think/do3thinksrc-messages.md
# The Python module's type stubs as a stub-only package, which type checkers find (PEP 561).
has python3-do3think ./usr/lib/python3/dist-packages/do3think-stubs/__init__.pyi
if [ -e "$(echo "$work"/do3think-serve_*.deb)" ]; then
    has do3think-serve ./usr/bin/do3think-serve
    has do3think-serve ./usr/share/man/man1/do3think-serve.1.gz
    has do3think-serve ./usr/lib/systemd/system/do3think-serve.service
    has do3think-serve ./etc/do3think/serve.json
    dpkg-deb -I "$work"/do3think-serve_*.deb conffiles | grep -x /etc/do3think/serve.json > /dev/null \
        || { echo "FAIL: /etc/do3think/serve.json is not a conffile"; exit 1; }
fi
if dpkg-deb -c "$work"/do3think_*.deb | grep 'bin/camviewer' > /dev/null; then
    echo "FAIL: camviewer is in the do3think package"; exit 1
fi
echo "PASS: $(ls "$work"/*.deb | wc -l) packages clean under lintian"
