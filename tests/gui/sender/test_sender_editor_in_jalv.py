"""The built Sender LV2 in jalv.gtk3 (a real LV2 host that embeds X11 plug-in
windows) under Xvfb on a JACK dummy server: the host window shows the Sender's
own 452 x 478 editor, not a generic control panel."""

import os
import shutil
import sys
import tempfile


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness import xdisplay  # noqa: E402
from harness.xdisplay import Xvfb  # noqa: E402

from harness import plugins, procs  # noqa: E402
from harness.jack import JackServer, unique_name  # noqa: E402

BLUE = (0x2F, 0x6B, 0xFA)
WELL = (0x16, 0x16, 0x18)
OUT = os.path.join(os.environ.get("TESSANE_BUILD_DIR", "/tmp"), "snapshots", "jalv")


def near(a, b, tol=8):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def shot_in_jalv(bundle_dir, name, signed_in):
    os.makedirs(OUT, exist_ok=True)
    config = tempfile.mkdtemp(prefix="kxjalvcfg_")
    if signed_in:
        xdisplay.settings_with_token(config, "tok-jalv-0123456789")
    with Xvfb() as x, JackServer(rate=48000, period=256) as jack:
        env = x.env(jack.client_env())
        env.update({"LV2_PATH": bundle_dir, "XDG_CONFIG_HOME": config,
                    "KESTRELIX_SERVICE_HOST": "127.0.0.1:9", "KESTRELIX_SIGNIN_HOST": "127.0.0.1:9"})
        log = os.path.join(jack.log_dir, "jalv-gtk3-%s.log" % name)
        host = procs.start(["jalv.gtk3", "-n", unique_name("kxgtk"), plugins.SENDER_URI], env=env,
                           log_path=log)
        try:
            box = procs.wait_until(lambda: host.poll() is None and xdisplay.find_card(x.grab()), timeout=40,
                                   interval=0.5)
            # A few more frames so that the timer has painted the settled screen.
            procs.wait_until(lambda: False, timeout=1.0)
            img = x.grab()
            box = xdisplay.find_card(img)
            path = os.path.join(OUT, name + ".png")
            img.save(path)
            running = host.poll() is None
        finally:
            procs.stop(host)
        shutil.rmtree(config, ignore_errors=True)
        assert running, procs.read_log(log)
        assert box is not None, "no editor card on the screen: " + procs.read_log(log)
        return img, box


def test_jalv_gtk3_opens_the_senders_own_editor_at_the_gate(bundle_dir):
    img, (x0, y0, w, h) = shot_in_jalv(bundle_dir, "gate", signed_in=False)
    assert (w, h) == xdisplay.EDITOR_SIZE
    # The gate's sign-in button at (126, 250.5, 200, 52), and nothing of the main screen.
    assert near(img.getpixel((x0 + 134, y0 + 262)), BLUE)
    assert img.getpixel((x0 + 30, y0 + 118)) == xdisplay.CARD


def test_jalv_gtk3_shows_the_main_screen_when_signed_in(bundle_dir):
    img, (x0, y0, w, h) = shot_in_jalv(bundle_dir, "main", signed_in=True)
    assert (w, h) == xdisplay.EDITOR_SIZE
    assert near(img.getpixel((x0 + 30, y0 + 118)), WELL)   # the level well
    assert near(img.getpixel((x0 + 30, y0 + 275)), BLUE)   # start listen live
