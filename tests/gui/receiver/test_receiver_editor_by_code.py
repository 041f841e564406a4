"""The Receiver window in jalv.gtk3 joins a Sender by its code through the fake
relay, as a listener would: type the code (UDP "JOIN", on a numeric service
host that carries its web port) or paste the web link (the relay's WebSocket,
on a host name), hear the tone, see the stream's title from the service in the
field and "live from <name>" in the status line; when the Sender stops, the
amber dot, "connected, no audio yet" and the firewall hint.

The service, the relay, the Sender and the Receiver's host all run in a network
namespace made for the test, so the relay owns UDP 4242 there; Xvfb listens on
its filesystem socket only, which the namespace still reaches, and so does JACK."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from receiver_window import (AMBER, BLUE, CORAL, FIELD_BOX, GO_BODY, HINT_BOX, NO_DAEMON, STATUS_BOX,  # noqa: E402
                             STATUS_DOT, ReceiverWindow, assert_tone, capture, near)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness.xdisplay import Xvfb  # noqa: E402

from harness import lv2state, plugins, procs  # noqa: E402
from harness.fake_service import NamespacedService  # noqa: E402
from harness.jack import JackServer  # noqa: E402
from harness.jalv import JalvHost, path_into_namespace  # noqa: E402

RATE = 48000
CODE = "kvoxa-gwz23456"  # of the generated form, so the Sender claims it again
NAME, TITLE = "Night Room", "verse two"
META_DELAY_MS = 3000  # long enough to see the window live before the title comes


def sharing_sender(tmp_path, ns, jack, bundle_dir, env):
    """The Sender LV2 in jalv inside ns, restoring a saved state that shares CODE:
    it claims the code again and announces it to the relay."""
    state_dir = lv2state.write_state_dir(str(tmp_path / "state"), plugins.SENDER_URI,
                                         lv2state.sender_state(True, CODE, "gui chain"))
    return JalvHost(plugins.SENDER_URI, jack, lv2_path=[bundle_dir],
                    env=dict(env, KESTRELIX_TONE="1", PATH=path_into_namespace(tmp_path, ns, state_dir))).start()


# udp: the bare code on the numeric service host "127.0.0.1:8443", joined with
# "JOIN" at 127.0.0.1:4242. websocket: the web link on "localhost", joined over
# wss://localhost/ws?c=CODE.
@pytest.mark.parametrize("route", ["udp", "websocket"])
def test_code_through_the_relay_plays_with_the_services_title_and_a_stopped_sender_shows_the_hint(
        bundles, ns_pair, tmp_path, route):
    ns = ns_pair.a
    service = NamespacedService(ns_pair, ns, str(tmp_path / "service"), port=8443 if route == "udp" else 443)
    service_host = "127.0.0.1:8443" if route == "udp" else "localhost"
    typed = CODE if route == "udp" else "https://localhost/s/" + CODE
    service.call("/_control/script", {"method": "GET", "path": "/live/%s/meta" % CODE, "delay_ms": META_DELAY_MS,
                                      "json": {"senderName": NAME, "title": TITLE}, "times": 0})
    home = tmp_path / "home"
    home.mkdir()
    env = {"SSL_CERT_FILE": service.paths["ca"], "KESTRELIX_SERVICE_HOST": service_host,
           "DBUS_SYSTEM_BUS_ADDRESS": NO_DAEMON, "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config")}

    with Xvfb() as x, JackServer(rate=RATE, period=256, sync=True) as jack:
        sender = sharing_sender(tmp_path, ns, jack, bundles[plugins.SENDER_URI], env)
        window = None
        try:
            assert procs.wait_until(lambda: CODE in service.relay()["hosts"], timeout=10), \
                (service.relay(), sender.log())
            window = ReceiverWindow(x, jack, bundles[plugins.RECEIVER_URI], env=env,
                                    prefix=["ip", "netns", "exec", ns])
            ports = window.output_ports(jack)
            idle = window.shot("code-%s-idle" % route)
            assert near(window.pixel(GO_BODY, idle), BLUE)

            window.type_and_return(typed)
            assert procs.wait_until(lambda: near(window.pixel(STATUS_DOT), CORAL), timeout=8), \
                (window.log()[-2000:], service.relay())
            # Live before the title comes: the field shows where it joined, the
            # status names no one yet.
            early = window.shot("code-%s-live-before-meta" % route)
            early_field, early_status = window.region(FIELD_BOX, early), window.region(STATUS_BOX, early)
            assert window.count_near(HINT_BOX, AMBER, early) == 0

            joined = service.relay()
            if route == "udp":
                assert CODE not in joined.get("websockets", {}), joined
            else:
                (connection,) = joined["websockets"][CODE]
                assert connection["sni"] == "localhost"

            assert_tone(capture(jack, ports, 2.0))

            # The title and the name from the service replace both.
            assert procs.wait_until(lambda: window.region(FIELD_BOX, x.grab()) != early_field,
                                    timeout=META_DELAY_MS / 1000.0 + 5), "the title never reached the field"
            titled = window.shot("code-%s-live-with-meta" % route)
            assert window.region(STATUS_BOX, titled) != early_status
            assert near(window.pixel(STATUS_DOT, titled), CORAL)
            asked = [e for e in service.log() if e["path"] == "/live/%s/meta" % CODE]
            assert asked and all(e["method"] == "GET" for e in asked), service.log()

            # The Sender goes away: connected, nothing arriving, the firewall hint.
            sender.stop()
            assert procs.wait_until(lambda: near(window.pixel(STATUS_DOT), AMBER), timeout=8), \
                "no amber dot after the Sender stopped"
            stalled = window.shot("code-%s-stalled" % route)
            assert window.count_near(HINT_BOX, AMBER, stalled) > 30
            assert window.region(STATUS_BOX, stalled) != window.region(STATUS_BOX, titled)
            # Still connected: stop is shown, and the field keeps the title.
            assert not near(window.pixel(GO_BODY, stalled), BLUE)
            assert window.region(FIELD_BOX, stalled) == window.region(FIELD_BOX, titled)
        finally:
            if window is not None:
                window.stop()
            sender.stop()
