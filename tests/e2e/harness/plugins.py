"""Where the plug-ins are: their URIs and the LV2 bundles of a build or install."""

import os

SENDER_URI = "https://quillonaudio.example/plugins/tessane-sender"
RECEIVER_URI = "https://quillonaudio.example/plugins/tessane-receiver"

_BUILT = {
    SENDER_URI: ("sender/TessaneSender_artefacts", "Tessane Sender.lv2"),
    RECEIVER_URI: ("receiver/TessaneReceiver_artefacts", "Tessane Receiver.lv2"),
}
CONFIGS = ("RelWithDebInfo", "Release", "Debug", "MinSizeRel")


def built_bundle(build_dir, uri):
    """The LV2 bundle folder built for uri under build_dir, or None."""
    artefacts, bundle = _BUILT[uri]
    for config in CONFIGS + ("",):
        path = os.path.join(build_dir, artefacts, config, "LV2", bundle)
        if os.path.isfile(os.path.join(path, "manifest.ttl")):
            return path
    return None


def installed_lv2_dir():
    return os.path.join(os.path.expanduser("~"), ".lv2")


def installed_vst3_dir():
    return os.path.join(os.path.expanduser("~"), ".vst3")
