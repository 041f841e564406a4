#!/usr/bin/env bash
# Install and run: installs what is missing, builds Release, installs the
# plug-ins and the helper for this user, then proves they load and run.
# Safe to run again: every step replaces what an earlier run left.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$TESSANE_ROOT"

scripts/deps.sh build run

cmake --preset release
cmake --build build/release

config=Release
sender_art="build/release/sender/TessaneSender_artefacts/$config"
receiver_art="build/release/receiver/TessaneReceiver_artefacts/$config"
helper_art="build/release/helper/TessaneHelper_artefacts/$config"

vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"
apps_dir="${XDG_DATA_HOME:-$HOME/.local/share}/applications"

# Copies a bundle beside its destination first, then swaps it in, so a host
# scanning at that moment never sees half a bundle.
install_bundle() {
    local source="$1" destination_dir="$2"
    local name
    name="$(basename "$source")"
    mkdir -p "$destination_dir"
    rm -rf "$destination_dir/.$name.new"
    cp -a "$source" "$destination_dir/.$name.new"
    rm -rf "${destination_dir:?}/$name"
    mv "$destination_dir/.$name.new" "$destination_dir/$name"
    echo "installed $destination_dir/$name"
}

install_bundle "$sender_art/VST3/Tessane Sender.vst3" "$vst3_dir"
install_bundle "$receiver_art/VST3/Tessane Receiver.vst3" "$vst3_dir"
install_bundle "$sender_art/LV2/Tessane Sender.lv2" "$lv2_dir"
install_bundle "$receiver_art/LV2/Tessane Receiver.lv2" "$lv2_dir"

# The fonts compiled into every program are under the SIL Open Font License,
# whose text ships beside them: inside each bundle and next to the helper.
font_licences=(build/release/fonts/OFL-Inter.txt build/release/fonts/OFL-RobotoMono.txt)
for bundle in "$vst3_dir/Tessane Sender.vst3" "$vst3_dir/Tessane Receiver.vst3"; do
    mkdir -p "$bundle/Contents/Resources"
    cp "${font_licences[@]}" "$bundle/Contents/Resources/"
done
cp "${font_licences[@]}" "$lv2_dir/Tessane Sender.lv2/"
cp "${font_licences[@]}" "$lv2_dir/Tessane Receiver.lv2/"
helper_share="${XDG_DATA_HOME:-$HOME/.local/share}/tessane-helper"
mkdir -p "$helper_share"
cp "${font_licences[@]}" "$helper_share/"

mkdir -p "$bin_dir" "$apps_dir"
install -m 0755 "$helper_art/Tessane Helper" "$bin_dir/tessane-helper.new"
mv "$bin_dir/tessane-helper.new" "$bin_dir/tessane-helper"
sed "s|@HELPER_PATH@|$bin_dir/tessane-helper|" resources/linux/tessane-helper.desktop.in \
    > "$apps_dir/tessane-helper.desktop"
echo "installed $bin_dir/tessane-helper and $apps_dir/tessane-helper.desktop"

echo
# The proof runs the plug-ins for real; a private network namespace keeps the
# Sender's LAN announcements and the Receiver's browsing off the real network.
scripts/isolated-net.sh /usr/bin/python3 scripts/prove_installed.py \
    --lv2-dir "$lv2_dir" --vst3-dir "$vst3_dir" \
    --helper "$bin_dir/tessane-helper" \
    --check-host "build/release/tools/plugin-check-host/tessane-check-host"
