#!/usr/bin/env bash
# scripts/window-bench's options, and its end on a signal, with no build of the window: a pinned
# bench over a fake build folder (its window a shell script that waits, with a child of its own as
# WebKit's web process would be) under a real Xvfb. Whatever signal ends the launcher, no process
# it started and no temporary folder may stay.
set -uo pipefail

bench="$(cd "$(dirname "$0")/.." && pwd)/window-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/checks.sh"
# What a failed check says of the last run.
check_details() {
  echo ": exit $rc, output: $out"
}

# ---- options ----
out=$("$bench" --help 2>&1)
rc=$?
helps() {
  [ "$rc" -eq 0 ] && [[ $out == "usage: scripts/window-bench "* ]] || return 1
  local measure
  for line in burst-memory reload-memory reload-memory-after answers-drawn typing idle-cpu \
    idle-cpu-online scroll run-memory run-memory-after run-typing run-main-thread run-spinner; do
    # Each line the bench prints on a line of its own that says what it is measured against.
    grep -q "^  window-$line: .*; against .\+" <<<"$out" || return 1
  done
  for option in --build --rounds --cores --only --run-page --help; do
    grep -q "^  $option " <<<"$out" || return 1
  done
}
check "--help prints the usage, the options and every line with its baseline, and exits 0" helps
out=$("$bench" --rounds 2 -h 2>&1)
rc=$?
check "-h among other options helps too" helps

# refuses <message> <args...>: exit 2, a line that starts with the message and then the usage on
# standard error, nothing on standard output.
refused_with() {
  local message=$1
  shift
  local err="$work/err" printed
  printed=$("$bench" "$@" 2>"$err")
  rc=$?
  out="standard output: $printed, standard error: $(cat "$err")"
  [ "$rc" -eq 2 ] && [ -z "$printed" ] && [[ $(head -n 1 "$err") == "window-bench: $message"* ]] \
    && [[ $(sed -n 2p "$err") == "usage: "*" [--help]" ]]
}
refuses() {
  local message=$1
  shift
  check "window-bench $* refuses: $message" refused_with "$message" "$@"
}
refuses "unknown option --fast" --fast
refuses "unknown option 3" --rounds 2 3
refuses "--rounds needs a value" --rounds
refuses "--build needs a value" --build --rounds 2
refuses "--rounds takes a whole number from 1, not 0" --rounds 0
refuses "--rounds takes a whole number from 1, not 2.5" --rounds 2.5
refuses "--rounds takes a whole number from 1, not -1" --rounds -1
refuses "--cores takes a CPU list such as 0,1 or 2-3, not 0,,1" --cores 0,,1
refuses "--cores takes a CPU list such as 0,1 or 2-3, not one" --cores one
cores=$(node -p 'require("os").cpus().length')
refuses "--cores 0,$cores: this machine has cores 0 to $((cores - 1))" --cores "0,$cores"
refuses "unknown measure speed, memory (measures: burst-memory, " --only typing,window-speed,memory
refuses "--run-page needs a value" --run-page
refuses "--run-page takes saved or search, not settings" --run-page settings
refuses "$work/none is not a build folder" --build "$work/none" --rounds 1
refuses "$work/none is not a build folder" --build "$work/none" --cores 0

# ---- a signal to a pinned launcher ----
# The fake build: the stores are folders with a file, the harness answers the one line it is
# asked for, the bare program is never reached, and the window says on a pipe that it runs (its
# display, mode, number of arguments, whether the browser helper is in the resource folder a run
# is given, and the page a run is watched on), then waits with a child of its own.
build="$work/build"
mkdir -p "$build/bin" "$build/bench"
printf '#!/bin/sh\nmkdir -p "$1" && echo store >"$1/store"\n' >"$build/bin/qep-fill-store"
printf '#!/bin/sh\ncat >/dev/null\necho %s\n' "'{\"id\":1,\"ok\":true,\"value\":{\"jobs\":[]}}'" \
  >"$build/bin/qep-harness"
cat >"$build/bench/qep-window-bench" <<'EOF'
#!/bin/bash
sleep 1000 &
helper=none
[ "$#" -eq 5 ] && [ -f "$4/runtime/browser-helper/index.mjs" ] && helper=found
echo "$DISPLAY $1 $# $helper ${5:--}" >"$QEP_BENCH_TEST_STARTED"
wait
EOF
printf '#!/bin/sh\n' >"$build/bench/qep-node"
printf '#!/bin/sh\n' >"$build/bench/qep-bare-cpu"
chmod +x "$build"/bin/* "$build"/bench/*

# Processes whose environment holds `mark` (a zombie's environment reads empty).
marked() {
  grep -lsaF "QEP_BENCH_TEST_MARK=$1" /proc/[0-9]*/environ
}

# ends_clean <signal> <measure> <run page option> <mode> <arguments> <helper> <page>: the
# launcher, pinned, taking the measure (with --run-page as given, "-" for none), gets the signal
# once its window runs as `mode` with that many arguments, the helper found or none and the page
# it was given ("-" for none). A run's store copy and its resource folder go with the rest; the
# helper they linked to stays.
ends_clean() {
  local signal=$1 measure=$2 expected="$4 $5 $6 $7"
  local page_option=()
  [ "$3" = - ] || page_option=(--run-page "$3")
  local mark="$$-$signal-$RANDOM"
  local tmp="$work/tmp-$signal" started="$work/started-$signal" err="$work/err-$signal"
  mkdir -p "$tmp"
  mkfifo "$started"
  TMPDIR="$tmp" QEP_BENCH_TEST_MARK=$mark QEP_BENCH_TEST_STARTED=$started \
    "$bench" --build "$build" --cores 0 --rounds 1 --only "$measure" "${page_option[@]}" 2>"$err" &
  local launcher=$!
  # Waits until the window runs (the read returns when it writes), or the launcher ends first.
  exec {pipe}<>"$started"
  local display="" ran="" waited=0
  while [ -z "$display" ] && [ "$waited" -lt 300 ] && kill -0 "$launcher" 2>/dev/null; do
    read -r -t 5 -u "$pipe" display ran
    waited=$((waited + 5))
  done
  exec {pipe}<&-
  # The pinned bench: the launcher's child (taskset runs node in its place).
  local pinned
  pinned=$(grep -l "^[0-9]* ([^)]*) [A-Z] $launcher " /proc/[0-9]*/stat 2>/dev/null | head -1 | cut -d/ -f3)
  kill -s "$signal" "$launcher"
  wait "$launcher" 2>/dev/null
  rc=$?
  # Killed, the launcher could not wait for the bench: the bench ends on its own.
  [ "$signal" = KILL ] && [ -n "$pinned" ] && timeout 120 tail --pid="$pinned" -f /dev/null
  local left
  left=$(marked "$mark")
  out="display $display, window ran as: $ran, pinned bench ${pinned:-not found}, "
  out+="processes left: ${left:-none}, folders left: $(ls -A "$tmp"), launcher said: $(cat "$err")"
  local status=$((128 + $(kill -l "$signal")))
  [ -n "$display" ] && [ "$ran" = "$expected" ] && [ -n "$pinned" ] && [ "$rc" -eq "$status" ] \
    && [ -z "$left" ] && [ -z "$(ls -A "$tmp")" ] && [ -f "$helper_source/index.mjs" ]
}
helper_source="$(cd "$(dirname "$0")/../.." && pwd)/testing/fake-helper/browser-helper"
# The four at once, each in a shell of its own that writes down how it went: two in the typing
# measure, two in a collection run (asked for by a second line's name on the saved jobs page by
# default, and by the run's main-thread line on the search page).
declare -A taking=([TERM]="typing - typing 3 none -" [INT]="window-run-memory-after - run 5 found saved"
  [HUP]="typing - typing 3 none -" [KILL]="window-run-main-thread search run 5 found search")
for signal in TERM INT HUP KILL; do
  # shellcheck disable=SC2086 # the measure and what the window is run with, as words
  (check "SIG$signal to the pinned launcher (${taking[$signal]%% *}) ends the whole bench and removes its folder" \
    ends_clean "$signal" ${taking[$signal]} >"$work/result-$signal" 2>&1) &
done
wait
for signal in TERM INT HUP KILL; do
  if [ -s "$work/result-$signal" ]; then
    failed=$((failed + 1))
    cat "$work/result-$signal"
  else
    passed=$((passed + 1))
  fi
done

finish
