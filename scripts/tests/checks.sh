# The tally of a shell test of scripts/: source it, count with check, end with finish.
passed=0
failed=0

# check <what> <command...>: the command's success is one pass. A failure is said with <what> and
# what the test's check_details prints, where it defines one.
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    local details=
    ! declare -F check_details >/dev/null || details=$(check_details)
    echo "FAIL: $what$details"
  fi
}

# The counts; the test fails if any check did.
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
