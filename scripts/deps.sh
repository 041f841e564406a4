#!/usr/bin/env bash
# Installs the Debian packages a step needs, only those missing.
#   scripts/deps.sh build     compilers, JUCE and the libraries the programs link
#   scripts/deps.sh run       what proving the installed programs needs (JACK, jalv, lilv, Xvfb)
#   scripts/deps.sh test      everything the test suite uses
set -euo pipefail

build_packages=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source juce-tools
    libsodium-dev libcurl4-openssl-dev libboost-dev libssl-dev
    libavahi-client-dev libglib2.0-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libgtk-3-dev lv2-dev
)
run_packages=(
    jackd2 jalv lilv-utils xvfb xauth iproute2 util-linux
    python3 python3-numpy python3-jack-client
)
test_packages=(
    "${run_packages[@]}"
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format clang-tidy
    python3-pytest python3-aiohttp python3-nacl python3-websockets python3-dbus python3-cryptography
    jack-capture xdotool xclip avahi-daemon avahi-utils dbus iproute2 iputils-ping sox
)

wanted=()
for step in "$@"; do
    case "$step" in
        build) wanted+=("${build_packages[@]}") ;;
        run)   wanted+=("${run_packages[@]}") ;;
        test)  wanted+=("${build_packages[@]}" "${test_packages[@]}") ;;
        *) echo "deps.sh: unknown step '$step' (build, run, test)" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "deps: all ${#wanted[@]} packages present"
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# avahi-daemon and jackd2 ask questions or try to start services at install;
# tests start their own instances, inside namespaces, by PID.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
