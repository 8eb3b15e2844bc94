#!/usr/bin/env bash
# camhost's man page: it renders without warnings, has the sections a user looks in (examples,
# environment, exit status, files, the network and debug-dump notes), and documents every
# option each command's --help lists, every settings key and every exit code camhost --help
# lists, so that it stays in step with the program.
#   usage: manpage.sh MAN_PAGE CAMHOST
set -euo pipefail
page=$1 camhost=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$page" ] || fail "no man page $page"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
[ -z "$warnings" ] || { echo "$warnings"; fail "man reports problems in the page"; }
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "SETTINGS FILES" EXAMPLES ENVIRONMENT "EXIT STATUS" FILES; do
    grep -q "^\.SH \"\?$section\"\?$" "$page" || fail "no section $section"
done
# The text of one section (.SH) or subsection (.SS) whose heading starts with $1.
part() {
    awk -v head="$1" '/^\.S[HS] / { inside = index($0, head) == 5 || index($0, "\"" head) == 5; next } inside' "$page"
}
environment=$(part ENVIRONMENT)
grep -q '^\.B DVP_SIM_CONFIG' <<< "$environment" || fail "ENVIRONMENT does not name DVP_SIM_CONFIG"
grep -A12 '^\.B \\-\\-simulator' <<< "$(part "Common options")" | grep -q DVP_SIM_CONFIG \
    || fail "--simulator is not explained with the scenario it loads"
notes=$(part "BEFORE RUNNING")
grep -q 'new address' <<< "$notes" || fail "the notes do not say that network cameras get new addresses"
grep -q '/root/\*\.mem' <<< "$notes" || fail "the notes do not say which files are deleted"
grep -q 'bash\\-completion/completions/camhost' <<< "$(part FILES)" || fail "FILES does not name the completion"
grep -q '^\.SH EXAMPLES' "$page" && [ "$(part EXAMPLES | grep -c '^\.B camhost')" -ge 3 ] \
    || fail "fewer than three examples"
for command in list grab stream defaults check; do
    text=$(part "camhost $command")
    [ -n "$text" ] || fail "no subsection for camhost $command"
    options=$("$camhost" "$command" --help | awk '/^Options:/ { on = 1; next } /^$/ { on = 0 } on' \
        | grep -oE -- '^ +--[a-z][a-z-]*' | tr -d ' ')
    [ -n "$options" ] || fail "camhost $command --help lists no options"
    for option in $options; do
        grep -q -- "${option//-/\\\\-}\\b" <<< "$text" || fail "camhost $command: $option is not in the man page"
    done
done
common=$("$camhost" --help | awk '/^Common options:/ { on = 1; next } /^$/ { on = 0 } on' | grep -oE -- '--[a-z][a-z-]*')
for option in $common; do
    grep -q -- "${option//-/\\\\-}\\b" <<< "$(part "Common options")" || fail "common option $option is not in the man page"
done
# Every key of a settings file, with each of its names.
keys=$("$camhost" --help | awk '/^Settings file keys/ { on = 1; next } /^$/ { on = 0 } on' | sed 's/:.*//; s/ or / /g')
[ -n "$keys" ] || fail "camhost --help lists no settings keys"
settings=$(part "SETTINGS FILES")
for key in $keys; do
    grep -qE "^\.BR? (.* )?$key\b" <<< "$settings" || fail "settings key $key is not in SETTINGS FILES"
done
codes=$("$camhost" --help | awk '/^Exit codes:/ { on = 1; next } /^$/ { on = 0 } on' | awk '{ print $1 }')
status=$(part "EXIT STATUS")
for code in $codes; do
    grep -q "^\.BR\? $code\b" <<< "$status" || fail "exit code $code is not in EXIT STATUS"
done
echo "PASS: the man page documents every command's options, the common options, every settings key and every exit code"
