"""Discovery as a listener meets it: the Sender LV2 in jalv in one network
namespace, the Receiver window in jalv.gtk3 in the other, both on their own
multicast DNS over the veth between them. The Sender shows up in the Receiver's
"local streams" menu, and choosing it plays its tone.

Xvfb listens on its filesystem socket only, which the second namespace still
reaches; so does the JACK server both hosts run on."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from receiver_window import (BLUE, CORAL, GO_BODY, NO_DAEMON, STATUS_DOT, STREAMS, STREAMS_BOX,  # noqa: E402
                             ReceiverWindow, assert_tone, capture, near)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness.xdisplay import Xvfb  # noqa: E402

from harness import plugins, procs  # noqa: E402
from harness.jack import JackServer  # noqa: E402
from harness.jalv import JalvHost, path_into_namespace  # noqa: E402

RATE = 48000
WHITE = (0xFF, 0xFF, 0xFF)
SENDER_PORT = 50277
# The sender menu opens below the "local streams" field: a section header, then
# one row per Sender (about 19 px each; the first one's text sits near y 375).
FIRST_SENDER = (100, 375)


def test_sender_in_another_namespace_is_listed_and_choosing_it_plays(bundles, ns_pair, tmp_path):
    env = {"DBUS_SYSTEM_BUS_ADDRESS": NO_DAEMON, "HOME": str(tmp_path), "XDG_CONFIG_HOME": str(tmp_path / ".config")}
    with Xvfb() as x, JackServer(rate=RATE, period=256, sync=True) as jack:
        sender = JalvHost(plugins.SENDER_URI, jack, lv2_path=[bundles[plugins.SENDER_URI]],
                          env=dict(env, KESTRELIX_TONE="1", KESTRELIX_PORT=str(SENDER_PORT),
                                   PATH=path_into_namespace(tmp_path, ns_pair.a))).start()
        window = None
        try:
            window = ReceiverWindow(x, jack, bundles[plugins.RECEIVER_URI], env=env,
                                    prefix=["ip", "netns", "exec", ns_pair.b])
            ports = window.output_ports(jack)
            # The value under "local streams" turns from dim ("none on the network")
            # to full white once a Sender is found.
            found = procs.wait_until(lambda: window.count_near(STREAMS_BOX, WHITE, x.grab(), tol=8) > 20,
                                     timeout=15)
            listed = window.shot("streams-found")
            assert found, "the Sender was never found"

            window.click(STREAMS)
            procs.wait_until(lambda: False, timeout=0.6)
            menu = window.shot("streams-menu")
            # The menu lists one Sender below its header.
            assert window.region((20, 336, 200, 50), menu) != window.region((20, 336, 200, 50), listed)

            window.click(FIRST_SENDER)
            assert procs.wait_until(lambda: not near(window.pixel(GO_BODY), BLUE), timeout=3), "not connected"
            assert procs.wait_until(lambda: near(window.pixel(STATUS_DOT), CORAL), timeout=8), "never live"
            window.shot("streams-live")
            assert_tone(capture(jack, ports, 2.0))
        finally:
            if window is not None:
                window.stop()
            sender.stop()
