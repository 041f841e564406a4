#!/usr/bin/env bash
# The formatting and lint gate of our C++ (never JUCE's or the system's):
#   scripts/lint.sh            check: clang-format (.clang-format) and clang-tidy (.clang-tidy);
#                              every mode also checks that common/ includes no
#                              system or platform header (it uses the seams)
#   scripts/lint.sh --fix      reformat every file of ours in place, empty the
#                              list below, then check
#   scripts/lint.sh --format   the format check alone (no build needed)
#   scripts/lint.sh --format-all   the format check over every file, the list ignored
# scripts/lint-unformatted.txt lists the files written before .clang-format
# existed; they wait for one tree-wide `scripts/lint.sh --fix`, and until then
# the format check passes them over. Every other file must be formatted.
# clang-tidy reads build/dev/compile_commands.json (LINT_BUILD_DIR to change),
# so build that first. scripts/test.sh runs this same check.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$TESSANE_ROOT"

mode="${1:-check}"
build_dir="${LINT_BUILD_DIR:-build/dev}"

# Our C++: every tracked source and header, plus new files not yet committed.
mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u \
                       | while read -r f; do [ -f "$f" ] && echo "$f"; done)

# common/ reaches the operating system only through its seams (common/seams/,
# realised in platform/): no file of it includes a POSIX or Linux header, a
# header of the libraries behind the seams, or a header of platform/.
seam_only='^[[:space:]]*#[[:space:]]*include[[:space:]]*(<(sys/|unistd\.h|fcntl\.h|poll\.h|netinet/|arpa/|netdb\.h|ifaddrs\.h|net/|linux/|spawn\.h|dirent\.h|pwd\.h|grp\.h|dlfcn\.h|pthread\.h|sched\.h|termios\.h|avahi-|boost/|openssl/|gio/|glib)|"platform/)'
mapfile -t common_sources < <(printf '%s\n' "${sources[@]}" | grep '^common/' || true)
if leaks="$(grep -HnE "$seam_only" "${common_sources[@]}" /dev/null)"; then
    echo "lint: common/ must reach the system through common/seams/ (realised in platform/); these includes belong in platform/:" >&2
    sed 's/^/  /' <<<"$leaks" >&2
    layering_failed=1
else
    echo "lint: layering: ${#common_sources[@]} files of common/ include no system or platform headers"
    layering_failed=0
fi

pending_list=scripts/lint-unformatted.txt
if [ "$mode" = "--fix" ]; then
    printf '%s\0' "${sources[@]}" | xargs -0 -n 32 -P "$JOBS" clang-format -i
    grep '^#' "$pending_list" > "$pending_list.new" || true
    mv "$pending_list.new" "$pending_list"
    echo "lint: reformatted ${#sources[@]} files; $pending_list emptied"
fi

declare -A pending=()
if [ "$mode" != "--format-all" ]; then
    while read -r f; do
        [ -n "$f" ] && [ "${f:0:1}" != "#" ] && pending["$f"]=1
    done < "$pending_list"
fi

unformatted=()
for f in "${sources[@]}"; do
    [ -n "${pending[$f]:-}" ] && continue
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "lint: ${#unformatted[@]} of ${#sources[@]} files are not formatted (scripts/lint.sh --fix):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    format_failed=1
else
    echo "lint: formatted: $(( ${#sources[@]} - ${#pending[@]} )) files checked, ${#pending[@]} waiting in $pending_list"
    format_failed=0
fi
case "$mode" in --format|--format-all) exit $((format_failed | layering_failed)) ;; esac

# clang-tidy on the translation units of ours in the compile database; JUCE's
# module sources (compiled into tessane_juce) are not ours.
[ -f "$build_dir/compile_commands.json" ] || { echo "lint: no $build_dir/compile_commands.json (build first)" >&2; exit 1; }
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v '^tests/fuzz/')
tidy_log="$(mktemp)"
trap 'rm -f "$tidy_log"' EXIT
# The compile database carries gcc's warning flags; gcc already enforces them
# (-Werror), and clang's readings of these two are stricter than gcc's (float
# to double in variadic calls, constructor parameters named like fields).
if ! printf '%s\0' "${units[@]}" | xargs -0 -n 8 -P "$JOBS" \
        clang-tidy -p "$build_dir" --quiet --warnings-as-errors='*' \
            --extra-arg=-Wno-double-promotion --extra-arg=-Wno-shadow >"$tidy_log" 2>&1; then
    grep -E 'warning:|error:' "$tidy_log" >&2 || cat "$tidy_log" >&2
    echo "lint: clang-tidy found problems" >&2
    exit 1
fi
echo "lint: clang-tidy clean on ${#units[@]} files"
exit $((format_failed | layering_failed))
