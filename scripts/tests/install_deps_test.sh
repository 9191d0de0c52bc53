#!/usr/bin/env bash
# The Node.js check of install-deps against fake node programs first on the search path. Runs
# only the check, so it needs no network and changes nothing on the machine.
set -uo pipefail

script="$(cd "$(dirname "$0")/.." && pwd)/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

# expect <exit code> <what node --version prints, or "fails">
expect() {
  local want=$1 printed=$2
  printf '#!/bin/sh\n' >"$work/node"
  if [ "$printed" = fails ]; then
    printf 'exit 1\n' >>"$work/node"
  else
    printf 'echo %s\n' "$printed" >>"$work/node"
  fi
  chmod +x "$work/node"
  local out rc
  out=$(PATH="$work:$PATH" "$script" --check-node 2>&1)
  rc=$?
  local ok=1
  [ "$rc" -eq "$want" ] || ok=0
  if [ "$want" -ne 0 ]; then
    # One sentence naming Node.js, the version needed and what was found.
    [[ $out == *"Node.js 20.19 or newer is needed"*"$work/node"* ]] || ok=0
    [[ $printed == fails || $out == *"$printed"* ]] || ok=0
    [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || ok=0
  else
    [ -z "$out" ] || ok=0
  fi
  if [ $ok -eq 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: node printing '$printed': exit $rc (wanted $want), output: $out"
  fi
}

expect 1 v18.20.4
expect 1 v20.18.3
expect 1 v20.9.0
expect 1 v8.99.0
expect 0 v20.19.0
expect 0 v20.20.2
expect 0 v22.1.0
expect 0 v100.0.0
expect 1 fails
expect 1 garbage
expect 1 v20
expect 1 v20.x.1

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
