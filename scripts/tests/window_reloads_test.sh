#!/usr/bin/env bash
# scripts/window-reloads's options, with no build of the window: what it refuses before it starts
# anything, and that it names a program the build folder lacks.
set -uo pipefail

script="$(cd "$(dirname "$0")/.." && pwd)/window-reloads"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/checks.sh"
check_details() {
  echo ": exit $rc, output: $out"
}

out=$("$script" --help 2>&1)
rc=$?
check "--help prints the usage and exits 0" \
  test "$rc" -eq 0 -a "$out" = "usage: scripts/window-reloads [--build DIR] [--reloads N]"

# refused <message> <args...>: exit 2, the message and then the usage on standard error, nothing
# on standard output.
refused() {
  local message=$1
  shift
  local printed
  printed=$("$script" "$@" 2>"$work/err")
  rc=$?
  out="standard output: $printed, standard error: $(cat "$work/err")"
  [ "$rc" -eq 2 ] && [ -z "$printed" ] && [ "$(head -n 1 "$work/err")" = "window-reloads: $message" ] \
    && [[ $(sed -n 2p "$work/err") == "usage: scripts/window-reloads "* ]]
}
for bad in 0 -1 two 1.5; do
  check "--reloads $bad is refused" refused "--reloads takes a whole number from 1, not $bad" \
    --reloads "$bad"
done
check "an unknown option is refused" refused "unknown option --rounds" --rounds 2
check "an option without its value is refused" refused "--build needs a value" --build
mkdir -p "$work/build/bin"
check "a build without qep-desktop is named" \
  refused "$work/build/bin/qep-desktop is missing; build it first" --build "$work/build"

finish
