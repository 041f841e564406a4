"""Saved states for JUCE plug-ins in jalv (`jalv -l DIR` reads DIR/state.ttl).

JUCE's LV2 wrapper keeps the whole plug-in state in one atom:String property,
<PLUGIN_URI:StateString>, holding JUCE's own base64 form of the block that
getStateInformation wrote: the byte count, a dot, then the bits of the block
taken six at a time from the least significant bit of byte 0, each written
with the alphabet below.
"""

import os
import struct

_JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(_JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(chars)))


def juce_base64_decode(text):
    count, _, chars = text.partition(".")
    bits = 0
    for i, c in enumerate(chars):
        bits |= _JUCE_BASE64.index(c) << (6 * i)
    return (bits & ((1 << (8 * int(count))) - 1)).to_bytes(int(count), "little")


def sender_state(stream_on, live_code, sender_name):
    """The Sender's saved state, version 3: int32 version, stream byte, then
    the live code and the sender name, each UTF-8 and zero-terminated."""
    return (struct.pack("<iB", 3, 1 if stream_on else 0)
            + live_code.encode("utf-8") + b"\0" + sender_name.encode("utf-8") + b"\0")


def write_state_dir(folder, plugin_uri, block):
    """Writes folder/state.ttl restoring block into the plug-in; returns folder."""
    os.makedirs(folder, exist_ok=True)
    text = juce_base64(block)
    ttl = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
           "<>\n"
           "\ta pset:Preset ;\n"
           "\tlv2:appliesTo <%s> ;\n"
           "\tstate:state [\n"
           "\t\t<%s:StateString> \"%s\"\n"
           "\t] .\n" % (plugin_uri, plugin_uri, text))
    with open(os.path.join(folder, "state.ttl"), "w") as out:
        out.write(ttl)
    return folder
