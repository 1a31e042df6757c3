#!/usr/bin/env bash
# Runs a command and passes when it ends with the expected exit code and its output (stdout and
# stderr together) matches the extended regular expression.
# Usage: expect.sh EXIT_CODE REGEX COMMAND [ARGUMENTS...]
set -u
want=$1 pattern=$2
shift 2
output=$("$@" 2>&1)
code=$?
printf '%s\n' "$output"
echo "exit code $code"
[ "$code" -eq "$want" ] || { echo "expected exit code $want"; exit 1; }
# Searched whole, with no pipe for grep -q to break when it stops at its match.
grep -Eq -- "$pattern" <<< "${output//$'\r'/}" || { echo "expected output matching: $pattern"; exit 1; }
