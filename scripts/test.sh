#!/usr/bin/env bash
# Runs every test: installs what the tests need, builds, then runs the unit and
# integration tests (and the helper panel's window tests) under ASan+UBSan,
# the unit tests under TSan, the fuzz targets for a bounded time, the whole
# suite (unit, integration, gui, e2e) on the development build, and the format
# and lint gate (scripts/lint.sh) in the background beside all of it.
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

# The development build comes first so the format and lint gate
# (scripts/lint.sh, which reads its compile database) can start at once: it
# runs in the background at the lowest CPU priority through every later stage
# and takes only the time they leave idle (the fuzz targets, the window and
# end-to-end tests waiting on real time); its result is reported at the end.
stage "development build"
cmake --preset dev >/dev/null
cmake --build build/dev
lint_log="$(mktemp)"
nice -n 19 scripts/lint.sh >"$lint_log" 2>&1 &
lint_pid=$!
trap 'kill "$lint_pid" 2>/dev/null || true; rm -f "$lint_log"' EXIT

stage "ASan + UBSan build"
cmake --preset asan >/dev/null
cmake --build build/asan
stage "unit and integration tests under ASan + UBSan"
scripts/isolated-net.sh ctest --test-dir build/asan -L 'unit|integration' -j "$JOBS" --output-on-failure --no-tests=error --timeout 600
# The helper panel's window tests too: its audition and staging hand readers
# and engines between threads, which only the sanitizer sees go wrong.
stage "helper panel window tests under ASan + UBSan"
scripts/isolated-net.sh ctest --test-dir build/asan -L gui -R '^(PanelRig|PanelFlow|LayerRig|Panel/)' -j "$JOBS" --output-on-failure --no-tests=error --timeout 600

stage "TSan build"
cmake --preset tsan >/dev/null
cmake --build build/tsan
stage "unit tests under TSan"
scripts/isolated-net.sh ctest --test-dir build/tsan -L unit -j "$JOBS" --output-on-failure --no-tests=error --timeout 600

stage "fuzz targets (${FUZZ_SECONDS}s each, $JOBS at a time)"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz
mapfile -d '' fuzzers < <(find build/fuzz -maxdepth 3 -type f -name 'tessane_fuzz_*' -perm -u+x -print0 | sort -z)
[ "${#fuzzers[@]}" -gt 0 ] || { echo "no fuzz target was built" >&2; exit 1; }
export FUZZ_SECONDS
printf '%s\0' "${fuzzers[@]}" | xargs -0 -n 1 -P "$JOBS" scripts/fuzz-one.sh

stage "unit and integration tests"
scripts/isolated-net.sh ctest --test-dir build/dev -L 'unit|integration' -j "$JOBS" --output-on-failure --no-tests=error --timeout 600
stage "gui and end-to-end tests"
# Side by side; the timing-sensitive ones hold the audio_timing resource lock.
gui_status=0
scripts/isolated-net.sh ctest --test-dir build/dev -L 'gui|e2e' -j "$JOBS" --output-on-failure --no-tests=error --timeout 600 \
    || gui_status=$?
retries="$(grep -h '^retried: ' build/dev/Testing/Temporary/LastTest.log || true)"
echo "repeated measurements: $(printf '%s' "$retries" | grep -c . || true)"
[ -z "$retries" ] || printf '%s\n' "$retries"
[ "$gui_status" -eq 0 ] || { echo "gui and end-to-end tests failed" >&2; exit "$gui_status"; }

stage "format and lint (started after the development build)"
lint_status=0
wait "$lint_pid" || lint_status=$?
cat "$lint_log"
[ "$lint_status" -eq 0 ] || { echo "format and lint gate failed" >&2; exit "$lint_status"; }

stage "all tests passed"
