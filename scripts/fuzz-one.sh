#!/usr/bin/env bash
# Runs one fuzz target for FUZZ_SECONDS (default 30) on a scratch copy of its
# seed corpus (tests/fuzz/corpus/<name>, when there is one) and prints its
# final figures. scripts/test.sh runs the targets side by side through this.
set -euo pipefail
fuzzer="$1"
name="$(basename "$fuzzer")"
corpus="tests/fuzz/corpus/${name#tessane_fuzz_}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[ -d "$corpus" ] && cp -r "$corpus/." "$work/"
status=0
output="$("$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 "$work" 2>&1)" || status=$?
if [ "$status" -ne 0 ]; then
    printf 'fuzzing %s failed (exit %d):\n%s\n' "$name" "$status" "$output"
    exit 255  # stops xargs and fails the run
fi
printf 'fuzzing %s\n%s\n' "$name" "$(printf '%s\n' "$output" | tail -n 3)"
