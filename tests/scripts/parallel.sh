#!/usr/bin/env bash
# Every build script gives cmake --build CMAKE_BUILD_PARALLEL_LEVEL's jobs when it is set, and
# the machine's core count otherwise. The scripts run on a copy of themselves with a PATH of
# stubs only: cmake records its arguments and fails the build step, which ends each script
# there, so that nothing else of theirs runs.
#   usage: parallel.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source/scripts" "$work/scripts"
bin=$work/bin
mkdir "$bin"
for tool in bash dirname grep id; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
printf '#!/bin/sh\necho 7\n' > "$bin/nproc"
# Every package asked about is installed, so that the bootstrap installs nothing.
cat > "$bin/dpkg-query" <<'STUB'
#!/bin/sh
for a; do case $a in -*|*Status*) ;; *) printf 'install ok installed' ;; esac; done
STUB
printf '#!/bin/sh\necho "$*" >> "%s/cmake.log"\n[ "$1" = --build ] && exit 1\nexit 0\n' "$work" > "$bin/cmake"
chmod +x "$bin"/*
fail=0
for script in bench demo demo-network figures fuzz packages test; do
    for level in "" 3; do
        rm -f "$work/cmake.log"
        (cd "$work" && env -i PATH="$bin" HOME="$work" ${level:+CMAKE_BUILD_PARALLEL_LEVEL=$level} \
            bash "scripts/$script" > /dev/null 2>&1) || true
        want=${level:-7}
        build=$(grep -- '^--build' "$work/cmake.log" 2>/dev/null | head -n 1 || true)
        if [ -z "$build" ]; then
            echo "FAIL: scripts/$script did not build"; fail=1
        elif ! grep -q -- "-j $want\( \|$\)" <<< "$build"; then
            echo "FAIL: scripts/$script with CMAKE_BUILD_PARALLEL_LEVEL='$level' ran: cmake $build (wanted -j $want)"
            fail=1
        fi
    done
done
[ $fail -eq 0 ] && echo "PASS: every build script honours CMAKE_BUILD_PARALLEL_LEVEL"
exit $fail
