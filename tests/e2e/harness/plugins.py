"""Where the plug-ins are: their URIs and the LV2 bundles of a build or install."""

import os

SENDER_URI = "https://quillonaudio.example/plugins/tessane-sender"
RECEIVER_URI = "https://quillonaudio.example/plugins/tessane-receiver"

_BUILT = {
    SENDER_URI: ("sender/TessaneSender_artefacts", "Tessane Sender.lv2"),
    RECEIVER_URI: ("receiver/TessaneReceiver_artefacts", "Tessane Receiver.lv2"),
}
CONFIGS = ("RelWithDebInfo", "Release", "Debug", "MinSizeRel")


def built_bundle(build_dir, uri, kind="LV2"):
    """The bundle folder (kind "LV2" or "VST3") built for uri under build_dir, or None."""
    artefacts, bundle = _BUILT[uri]
    if kind == "VST3":
        bundle = bundle[:-len(".lv2")] + ".vst3"
    marker = "manifest.ttl" if kind == "LV2" else "Contents"
    for config in CONFIGS + ("",):
        path = os.path.join(build_dir, artefacts, config, kind, bundle)
        if os.path.exists(os.path.join(path, marker)):
            return path
    return None


def installed_lv2_dir():
    return os.path.join(os.path.expanduser("~"), ".lv2")


def installed_vst3_dir():
    return os.path.join(os.path.expanduser("~"), ".vst3")
