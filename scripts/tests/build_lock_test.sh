#!/usr/bin/env bash
# scripts/build-lock, which makes two makes in one clone take turns over build/, run around small
# commands: what it passes through, how a second caller waits, and that the lock is not left with
# what the command starts.
set -uo pipefail

lock="$(cd "$(dirname "$0")/.." && pwd)/build-lock"
work=$(mktemp -d)
lingering=
cleanup() {
  [ -z "$lingering" ] || kill "$lingering" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/checks.sh"

# wait_for <what> <command...>: waits until the command succeeds, with only an overall limit for
# a machine that has stopped.
wait_for() {
  local what=$1 deadline=$((SECONDS + 240))
  shift
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAIL: gave up waiting for $what"
      return 1
    fi
    sleep 0.05
  done
}

waiting_said() { grep -c "Waiting for the other make in this folder" "$1"; }

# ---- a free lock ----
out=$("$lock" "$work/new/build" sh -c 'printf "%s|" "$@"; exit 3' sh "a b" c 2>"$work/free.err")
rc=$?
check "the command runs with its arguments" [ "$out" = "a b|c|" ]
check "its exit status is the script's" [ "$rc" -eq 3 ]
check "a free lock is taken without a word" [ ! -s "$work/free.err" ]
check "the build folder is made" [ -d "$work/new/build" ]
"$lock" "$work/new/build" >/dev/null 2>&1
check "without a command it refuses" [ $? -eq 2 ]

# ---- two callers: the second says so once and runs after the first has finished ----
log="$work/turns"
: >"$log"
mkfifo "$work/release"
"$lock" "$work/build" sh -c 'echo first-start >>"$1"; read -r _ <"$2"; echo first-end >>"$1"' \
  sh "$log" "$work/release" 2>"$work/first.err" &
first=$!
wait_for "the first command to start" grep -qx first-start "$log"
"$lock" "$work/build" sh -c 'echo second >>"$1"' sh "$log" 2>"$work/second.err" &
second=$!
wait_for "the second command to run or wait" \
  eval '[ -s "$work/second.err" ] || grep -qx second "$log"'
check "the second command waits for the first" [ "$(cat "$log")" = first-start ]
echo go >"$work/release"
wait "$first"
first_rc=$?
wait "$second"
second_rc=$?
check "both succeed" eval '[ "$first_rc" -eq 0 ] && [ "$second_rc" -eq 0 ]'
check "they take turns" [ "$(paste -sd ' ' "$log")" = "first-start first-end second" ]
check "the second says once that it waits" [ "$(waiting_said "$work/second.err")" -eq 1 ]
check "the first says nothing" [ ! -s "$work/first.err" ]

# ---- what the command leaves running does not hold the lock ----
"$lock" "$work/build" sh -c 'sleep 600 >/dev/null 2>&1 & echo $! >"$1"' sh "$work/lingering"
lingering=$(cat "$work/lingering")
"$lock" "$work/build" sh -c 'echo ran >"$1"' sh "$work/after" 2>"$work/after.err" &
after=$!
wait_for "the next command to run or wait" eval '[ -s "$work/after" ] || [ -s "$work/after.err" ]'
check "the next command runs at once" [ "$(waiting_said "$work/after.err")" -eq 0 ]
kill "$lingering"
lingering=
wait "$after"
after_rc=$?
check "and succeeds" eval '[ "$after_rc" -eq 0 ] && [ "$(cat "$work/after")" = ran ]'

finish
