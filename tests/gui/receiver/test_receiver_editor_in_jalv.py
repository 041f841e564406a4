"""The built Receiver LV2 in jalv.gtk3 (a real LV2 host that embeds X11 plug-in
windows) under Xvfb on a JACK dummy server, with the Sender LV2 in jalv beside
it, driven with xdotool as a listener would: type the Sender's address and
Return, hear its tone out of the Receiver's ports, watch the status go from
buffering to live, pick a latency, press stop."""

import os
import re
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from receiver_window import (BLUE, BLUE_HOVER, CORAL, FIELD_BOX, GO_BODY, LATENCY, STATUS_DOT,  # noqa: E402
                             ReceiverWindow, assert_tone, capture, free_udp_port, near)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness.xdisplay import Xvfb  # noqa: E402

from harness import plugins, procs  # noqa: E402
from harness.jack import JackServer  # noqa: E402
from harness.jalv import JalvHost  # noqa: E402

RATE = 48000


# Below the hint and the credit line, where the open menu's lower rows are.
MENU_ROW = (300, 395, 85, 15)
# The latency field's text.
LATENCY_BOX = (233, 310, 160, 16)


def LATENCY_ITEM(index):
    """Centre of a latency menu item: the menu opens below the field, rows 19 px apart."""
    return (290, 347 + 19 * index)


def test_typed_address_plays_the_senders_tone_and_stop_ends_it(bundles):
    port = free_udp_port()
    with Xvfb() as x, JackServer(rate=RATE, period=256, sync=True) as jack:
        sender = JalvHost(plugins.SENDER_URI, jack, lv2_path=[bundles[plugins.SENDER_URI]],
                          env={"KESTRELIX_TONE": "1", "KESTRELIX_PORT": str(port)}).start()
        window = ReceiverWindow(x, jack, bundles[plugins.RECEIVER_URI])
        try:
            ports = window.output_ports(jack)
            assert len(ports) == 2, ports
            idle = window.shot("idle")
            assert near(window.pixel(GO_BODY, idle), BLUE)
            assert not near(window.pixel(STATUS_DOT, idle), CORAL)

            # The latency menu first, at its longest preset, so that buffering lasts long
            # enough to be seen: the host must see the "buffer" parameter move.
            window.click(LATENCY)
            assert procs.wait_until(lambda: window.region(MENU_ROW, window.x.grab()) != window.region(MENU_ROW, idle),
                                    timeout=5), "no latency menu"
            window.shot("latency-menu")
            # A JUCE menu ignores a click in its first moments open (its fade-in
            # and the guard against the opening click's release); nothing on
            # screen shows when that has passed.
            time.sleep(0.4)
            window.click(LATENCY_ITEM(4))

            def chosen():
                img = window.x.grab()
                return (window.region(MENU_ROW, img) == window.region(MENU_ROW, idle)
                        and window.region(LATENCY_BOX, img) != window.region(LATENCY_BOX, idle))
            assert procs.wait_until(chosen, timeout=5), "the menu did not close on the new latency"
            window.shot("latency-chosen")

            window.type_and_return("127.0.0.1:%d" % port)

            # Connected at once (stop button), buffering for about a second (no dot), then live.
            assert procs.wait_until(lambda: not near(window.pixel(GO_BODY), BLUE), timeout=2, interval=0.05), \
                "still showing go after Return"
            buffering = window.shot("buffering")
            assert not near(window.pixel(STATUS_DOT, buffering), CORAL), "live before the 1000 ms buffer filled"
            assert procs.wait_until(lambda: near(window.pixel(STATUS_DOT), CORAL), timeout=8), "never live"
            window.shot("live")

            assert_tone(capture(jack, ports, 2.0))

            # Stop: the tone ends, go comes back and the field is empty again.
            stop = window.at(GO_BODY)
            x.xdotool("mousemove", stop[0], stop[1], "click", "1")
            # The pointer still rests on the button, so go shows in its hover colour.
            assert procs.wait_until(lambda: near(window.pixel(GO_BODY), BLUE_HOVER), timeout=5)
            stopped = window.shot("stopped")
            assert not near(window.pixel(STATUS_DOT, stopped), CORAL)
            # The field is empty again: it shows the same placeholder as before connecting.
            assert window.region(FIELD_BOX, stopped) == window.region(FIELD_BOX, idle)
            after = capture(jack, ports, 0.5)
            assert np.max(np.abs(after)) == 0.0
            assert sender.is_running(), sender.log()
        finally:
            window.stop()
            sender.stop()
            host_log = window.log()

    # jalv writes its dump when it exits: the host saw the "buffer" parameter set
    # to the chosen preset through the plug-in's parameter messages.
    assert re.search(r'patch:property <[^>]*tessane-receiver:buffer> ;\s*patch:value "1000(\.0)?"', host_log), \
        host_log[-3000:]
