#!/usr/bin/env bash
# Runs every test: installs what the tests need, builds, then runs the unit and
# integration tests under ASan+UBSan, the unit tests under TSan, the fuzz
# targets for a bounded time, the whole suite (unit, integration, gui, e2e)
# on the development build, and the format and lint gate (scripts/lint.sh)
# beside the window and end-to-end tests.
# Exits non-zero when anything fails. Skipped tests are listed as skipped by
# ctest, and every measurement a test had to repeat is listed at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$TESSANE_ROOT"

FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
# Every test runs inside a private network namespace with only loopback (see
# scripts/isolated-net.sh): nothing a test starts can multicast on, or send
# to, the machine's real network.
started=$SECONDS
stage() { printf '\n=== %s (%ds)\n' "$1" $((SECONDS - started)); }

stage "dependencies"
scripts/deps.sh build test

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# A program started without a display of its own would otherwise fall back to
# ":0", which may be another test's Xvfb: give it one where no server runs.
export DISPLAY="${DISPLAY:-:65533}"
# The network namespaces do not cover the system bus: through it a Sender under
# test would reach the machine's own Avahi daemon and be announced on the real
# network. Tests that need Avahi start their own daemon on a bus of their own.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/tessane-no-bus"

stage "ASan + UBSan build"
cmake --preset asan >/dev/null
cmake --build build/asan
stage "unit and integration tests under ASan + UBSan"
scripts/isolated-net.sh ctest --test-dir build/asan -L 'unit|integration' -j "$JOBS" --output-on-failure --no-tests=error --timeout 600

stage "TSan build"
cmake --preset tsan >/dev/null
cmake --build build/tsan
stage "unit tests under TSan"
scripts/isolated-net.sh ctest --test-dir build/tsan -L unit -j "$JOBS" --output-on-failure --no-tests=error --timeout 600

stage "fuzz targets (${FUZZ_SECONDS}s each)"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz
found_fuzzer=0
while IFS= read -r -d '' fuzzer; do
    found_fuzzer=1
    name="$(basename "$fuzzer")"
    corpus="tests/fuzz/corpus/${name#tessane_fuzz_}"  # seeds, when the target has some
    work="$(mktemp -d)"
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
    echo "fuzzing $name"
    "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$work" 2>&1 | tail -n 3
    rm -rf "$work"
done < <(find build/fuzz -maxdepth 3 -type f -name 'tessane_fuzz_*' -perm -u+x -print0)
[ "$found_fuzzer" -eq 1 ] || { echo "no fuzz target was built" >&2; exit 1; }

stage "development build"
cmake --preset dev >/dev/null
cmake --build build/dev
stage "unit and integration tests"
scripts/isolated-net.sh ctest --test-dir build/dev -L 'unit|integration' -j "$JOBS" --output-on-failure --no-tests=error --timeout 600
stage "gui and end-to-end tests, with the format and lint gate beside them"
# The window and end-to-end tests spend most of their time waiting on real
# time, so the lint gate (scripts/lint.sh) runs beside them at the lowest CPU
# priority and takes only the time they leave idle. The tests run side by
# side; the timing-sensitive ones hold the audio_timing resource lock.
lint_log="$(mktemp)"
nice -n 19 scripts/lint.sh >"$lint_log" 2>&1 &
lint_pid=$!
gui_status=0
scripts/isolated-net.sh ctest --test-dir build/dev -L 'gui|e2e' -j "$JOBS" --output-on-failure --no-tests=error --timeout 600 \
    || gui_status=$?
retries="$(grep -h '^retried: ' build/dev/Testing/Temporary/LastTest.log || true)"
echo "repeated measurements: $(printf '%s' "$retries" | grep -c . || true)"
[ -z "$retries" ] || printf '%s\n' "$retries"
lint_status=0
wait "$lint_pid" || lint_status=$?
stage "format and lint (ran beside the tests above)"
cat "$lint_log"
rm -f "$lint_log"
[ "$gui_status" -eq 0 ] || { echo "gui and end-to-end tests failed" >&2; exit "$gui_status"; }
[ "$lint_status" -eq 0 ] || { echo "format and lint gate failed" >&2; exit "$lint_status"; }

stage "all tests passed"
