#!/usr/bin/env bash
# Fetches the pinned font packages (resources/fonts/package-lock.json) with
# npm and checks that the eight faces the programs embed are there. The build
# configuration runs it; it does nothing when the lockfile has not changed
# since the last fetch. The font files are never committed.
set -euo pipefail
fonts_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../resources/fonts" && pwd)"
cd "$fonts_dir"

faces=(
    inter/200ExtraLight/Inter_200ExtraLight.ttf
    inter/300Light/Inter_300Light.ttf
    inter/400Regular/Inter_400Regular.ttf
    inter/500Medium/Inter_500Medium.ttf
    inter/600SemiBold/Inter_600SemiBold.ttf
    inter/700Bold/Inter_700Bold.ttf
    roboto-mono/400Regular/RobotoMono_400Regular.ttf
    roboto-mono/500Medium/RobotoMono_500Medium.ttf
)

all_present() {
    local face
    for face in "${faces[@]}"; do
        [ -s "node_modules/@expo-google-fonts/$face" ] || return 1
    done
}

# Two configurations of one tree may start at once: one fetch at a time.
exec 9>"$fonts_dir/.fetch.lock"
flock 9

stamp="node_modules/.tessane-lock.sha256"
wanted="$(sha256sum package-lock.json | cut -d' ' -f1)"
if all_present && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
    echo "fetch-fonts: npm is missing (scripts/deps.sh build installs it)" >&2
    exit 1
fi
echo "fetch-fonts: installing the pinned font packages"
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
all_present || { echo "fetch-fonts: a face is missing from the fetched packages" >&2; exit 1; }
echo "$wanted" > "$stamp"
