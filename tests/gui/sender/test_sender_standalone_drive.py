"""The built Standalone Sender under Xvfb, driven with xdotool as a producer
would, against the fake web service and relay and the fake browser: sign in
through the gate, name the stream, go live (the link reaches the clipboard and
the relay gets sealed packets), copy the link again, open the account pop-up,
stop sharing, sign out."""

import os
import shutil
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import xdisplay  # noqa: E402
from drive import Driver, FakeService, opened_urls  # noqa: E402
from harness.xdisplay import Xvfb, near  # noqa: E402

from harness import procs  # noqa: E402
from harness.jack import JackServer  # noqa: E402

BLUE = (0x2F, 0x6B, 0xFA)
WELL = (0x16, 0x16, 0x18)
CORAL = (0xFF, 0x45, 0x3A)


@pytest.fixture
def rig():
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    app = None
    for config in ("RelWithDebInfo", "Release", "Debug", ""):
        path = os.path.join(build, "sender", "TessaneSender_artefacts", config, "Standalone", "Tessane Sender")
        if os.path.exists(path):
            app = path
            break
    if app is None:
        pytest.fail("the Standalone Sender is not built under %s" % build)
    folder = tempfile.mkdtemp(prefix="kxdrive_")
    service = FakeService(folder).start()
    x = Xvfb().start()
    jack = JackServer(rate=48000, period=256).start()
    yield app, folder, service, x, jack
    jack.stop()
    x.stop()
    service.stop()
    shutil.rmtree(folder, ignore_errors=True)


def test_a_producer_signs_in_names_the_stream_goes_live_and_signs_out(rig):
    app, folder, service, x, jack = rig
    env = Driver.browser_env(service, folder, x.env(jack.client_env()))
    env["HOME"] = folder
    log = os.path.join(folder, "standalone.log")
    sender = procs.start([app], env=env, log_path=log)
    try:
        # The host's own bars (the muted-input note) may still push the editor
        # down after it first shows: take its place once it stays put.
        seen = []

        def settled():
            seen.append(xdisplay.find_card(x.grab()))
            return seen[-1] if len(seen) >= 4 and seen[-1] and seen[-4:] == [seen[-1]] * 4 else None
        box = procs.wait_until(settled, timeout=40, interval=0.5)
        assert box, "no editor on the screen: " + procs.read_log(log)
        assert box[2:] == xdisplay.EDITOR_SIZE, box
        d = Driver(x, box[:2], "standalone")

        # The gate: sign in through the (fake) browser.
        img = d.shot("gate")
        assert near(d.at(img, 134, 262), BLUE)
        d.click(226, 276)
        img = d.wait_for("signed-in", lambda i: near(d.at(i, 30, 118), WELL))

        # Name the stream: type it, Return.
        d.click(200, 84)
        x.xdotool("type", "--delay", "20", "Lena - Night Drive")
        x.xdotool("key", "Return")
        img = d.wait_for("named", lambda i: any(min(d.at(i, px, 84)) > 230 for px in range(22, 120)))

        # Go live: the name box opens with the name; Return goes live.
        d.set_clipboard("nothing yet")
        d.click(60, 286)
        time.sleep(0.5)  # a producer's pace: the box takes the focus as it opens (its hover looks the same)
        x.xdotool("key", "Return")
        img = d.wait_for("live-overlay", lambda i: near(d.at(i, 60, 215), BLUE) and max(d.at(i, 5, 5)) < 18)
        link = d.clipboard()
        assert link.startswith("https://%s/s/kvoxa-" % service.host), link
        code = link.rsplit("/", 1)[1]

        def sealed():
            audio = service.control("relay")["audio"].get(code, {})
            return audio.get("sealed", 0) > 20 and audio.get("plain", 0) == 0
        assert procs.wait_until(sealed, timeout=20, interval=0.5), service.control("relay")["audio"]

        # Copy the link again from the overlay.
        d.set_clipboard("overwritten")
        d.click(46 + 113, 205 + 24)
        assert procs.wait_until(lambda: d.clipboard() == link, timeout=5)

        # Close the overlay; the account pop-up shows the account from the service.
        d.click(5, 5)
        img = d.wait_for("live-main", lambda i: near(d.at(i, 47, 334), CORAL, 14))
        d.click(415, 37)
        img = d.wait_for("account-pop", lambda i: min(d.at(i, 174, 93)) > 225)
        d.click(30, 440)  # outside the pop-up closes it

        # Stop sharing from the overlay.
        d.click(40, 286)
        d.wait_for("overlay-again", lambda i: max(d.at(i, 5, 5)) < 18)
        d.click(226, 377)
        img = d.wait_for("stopped", lambda i: max(d.at(i, 5, 5)) > 20 and not near(d.at(i, 47, 334), CORAL, 14))
        # The relay forgets a Sender that stops announcing its code.
        assert procs.wait_until(lambda: code not in service.control("relay")["hosts"], timeout=10, interval=0.5)

        # Sign out from the pop-up: the gate again.
        d.click(415, 37)
        d.wait_for("account-pop-2", lambda i: min(d.at(i, 174, 93)) > 225)
        d.click(300, 191)
        img = d.wait_for("signed-out", lambda i: near(d.at(i, 134, 262), BLUE) and d.at(i, 30, 118) == xdisplay.CARD)
        assert sender.poll() is None, procs.read_log(log)
    finally:
        procs.stop(sender)

    opened = opened_urls(folder)
    assert len(opened) == 1 and "/apps/kestrelix/auth" in opened[0], opened
