#!/usr/bin/env bash
# The Node.js check of install-deps against fake node programs first on the search path, and who
# installs a newer Node.js into its prefix, with fake package tools. Needs no network and changes
# nothing on the machine.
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

# ---- who installs a newer Node.js into the prefix ----
# Fakes first on the search path: dpkg-query finds every package installed, node is too old, id
# says the user is not root, and npm and sudo only write down that they ran. The final check then
# fails (the fake node stays old) and ends the script before anything else.
fakes="$work/fakes"
calls="$work/calls"
mkdir -p "$fakes"
printf '#!/bin/sh\nfor a in "$@"; do case $a in -*) ;; *) echo "$a installed" ;; esac; done\n' \
  >"$fakes/dpkg-query"
printf '#!/bin/sh\necho v18.20.4\n' >"$fakes/node"
printf '#!/bin/sh\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id "$@"\n' >"$fakes/id"
printf '#!/bin/sh\necho npm >>"%s"\n' "$calls" >"$fakes/npm"
printf '#!/bin/sh\necho sudo >>"%s"\nexec "$@"\n' "$calls" >"$fakes/sudo"
chmod +x "$fakes"/*

# expect_install <prefix> <how npm must have run: "npm", or "sudo npm">
expect_install() {
  local prefix=$1 want=$2
  rm -f "$calls"
  local out rc ran
  out=$(PATH="$fakes:$PATH" QEP_NODE_PREFIX="$prefix" "$script" 2>&1)
  rc=$?
  ran=$(paste -sd ' ' "$calls" 2>/dev/null)
  if [ "$rc" -ne 0 ] && [ "$ran" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: prefix $prefix: npm ran as '$ran' (wanted '$want'), exit $rc, output: $out"
  fi
}

expect_install "$work/new/prefix" npm # made by the user
mkdir -p "$work/own/bin" "$work/own/lib"
expect_install "$work/own" npm
if [ "$(/usr/bin/id -u)" -ne 0 ]; then
  mkdir -p "$work/locked" "$work/shared/bin"
  chmod 555 "$work/locked" "$work/shared/bin"
  expect_install "$work/locked" "sudo npm"
  expect_install "$work/shared" "sudo npm" # the prefix is the user's, its bin/ is not
  chmod 755 "$work/locked" "$work/shared/bin"
else
  echo "as root every folder is writable: prefixes the user cannot write are tried only as a user"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
