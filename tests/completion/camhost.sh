#!/usr/bin/env bash
# camhost's bash completion: commands, a command's own options, and format names.
#   usage: camhost.sh COMPLETION_SCRIPT CAMHOST
set -euo pipefail
source "$1"
camhost_dir=$(dirname "$2")
complete_line() { # words...: COMPREPLY for the last word
    COMP_WORDS=("$2/camhost" "${@:3}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _camhost
    echo "${COMPREPLY[*]}"
}
check() { # expected words...
    local got=$1; shift
    [ "$got" = "$*" ] || { echo "FAIL: got '$got', expected '$*'"; exit 1; }
}
check "$(complete_line x "$camhost_dir" gr)" grab
check "$(complete_line x "$camhost_dir" s)" stream
check "$(complete_line x "$camhost_dir" grab 0 --fr)" --frames
check "$(complete_line x "$camhost_dir" list --)" "--camera-plugin --details --help --json --plugin --sdk --simulator --version"
check "$(complete_line x "$camhost_dir" grab 0 --format p)" "png pnm pgm ppm"
echo PASS
