"""The built Standalone Sender under Xvfb, driven with xdotool as a producer
would, against the fake web service and relay and the fake browser: sign in
through the gate, name the stream, go live (the link reaches the clipboard and
the relay gets sealed packets), copy the link again, open the account pop-up,
stop sharing, sign out."""

import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdisplay  # noqa: E402
from xdisplay import Xvfb  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import procs  # noqa: E402
from harness.jack import JackServer  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
BLUE = (0x2F, 0x6B, 0xFA)
WELL = (0x16, 0x16, 0x18)
CORAL = (0xFF, 0x45, 0x3A)
OUT = os.path.join(os.environ.get("TESSANE_BUILD_DIR", "/tmp"), "snapshots", "standalone")


def near(a, b, tol=10):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class FakeService:
    def __init__(self, folder):
        self.folder = folder
        self.proc = None

    def start(self):
        ca_dir = os.path.join(self.folder, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(FAKES, "testca.py"), ca_dir], check=True,
                       capture_output=True, timeout=60)
        self.ca = os.path.join(ca_dir, "ca.pem")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(FAKES, "web_service", "service.py"),
             "--cert", os.path.join(ca_dir, "server.pem"), "--key", os.path.join(ca_dir, "server-key.pem"),
             "--port", "0", "--relay-port", "4242", "--upload-dir", os.path.join(self.folder, "uploads")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        words = self.proc.stdout.readline().split()
        assert words and words[0] == "listening", "the fake service did not start"
        self.port = int(words[1])
        self.host = "127.0.0.1:%d" % self.port
        return self

    def control(self, what):
        context = ssl.create_default_context(cafile=self.ca)
        with urllib.request.urlopen("https://%s/_control/%s" % (self.host, what), context=context,
                                    timeout=10) as answer:
            return json.loads(answer.read())

    def stop(self):
        procs.stop(self.proc)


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


class Driver:
    def __init__(self, x, origin):
        self.x = x
        self.x0, self.y0 = origin
        self.step = 0

    def click(self, ex, ey):
        self.x.xdotool("mousemove", self.x0 + ex, self.y0 + ey)
        time.sleep(0.15)
        self.x.xdotool("click", "1")
        time.sleep(0.3)

    def shot(self, name):
        img = self.x.grab()
        os.makedirs(OUT, exist_ok=True)
        self.step += 1
        img.save(os.path.join(OUT, "%02d-%s.png" % (self.step, name)))
        return img

    def at(self, img, ex, ey):
        return img.getpixel((self.x0 + ex, self.y0 + ey))

    def wait_for(self, name, test, timeout=20):
        result = procs.wait_until(lambda: test(self.x.grab()), timeout=timeout, interval=0.3)
        img = self.shot(name)
        assert result, "screen '%s' did not come" % name
        return img

    def clipboard(self):
        run = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.x.env(), capture_output=True,
                             text=True, timeout=10)
        return run.stdout

    def set_clipboard(self, text):
        subprocess.run(["xclip", "-i", "-selection", "clipboard", "-loops", "1"], input=text, text=True,
                       env=self.x.env(), timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def test_a_producer_signs_in_names_the_stream_goes_live_and_signs_out(rig):
    app, folder, service, x, jack = rig
    env = x.env(jack.client_env())
    env.update({
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "HOME": folder,
        "SSL_CERT_FILE": service.ca,
        "KESTRELIX_SERVICE_HOST": service.host,
        "KESTRELIX_SIGNIN_HOST": service.host,
        "FAKE_SERVICE_URL": "https://" + service.host,
        "FAKE_BROWSER_LOG": os.path.join(folder, "browser.log"),
        "PATH": os.path.join(FAKES, "web_service", "browser") + ":" + os.environ["PATH"],
    })
    log = os.path.join(folder, "standalone.log")
    sender = procs.start([app], env=env, log_path=log)
    try:
        box = procs.wait_until(lambda: xdisplay.find_card(x.grab()), timeout=40, interval=0.5)
        assert box, "no editor on the screen: " + procs.read_log(log)
        assert box[2:] == xdisplay.EDITOR_SIZE, box
        d = Driver(x, box[:2])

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
        time.sleep(0.5)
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
        relay_count = service.control("relay")["hosts"].get(code, {}).get("count", 0)
        time.sleep(2.5)
        assert service.control("relay")["hosts"].get(code, {}).get("count", 0) == relay_count  # no more HOST

        # Sign out from the pop-up: the gate again.
        d.click(415, 37)
        d.wait_for("account-pop-2", lambda i: min(d.at(i, 174, 93)) > 225)
        d.click(300, 191)
        img = d.wait_for("signed-out", lambda i: near(d.at(i, 134, 262), BLUE) and d.at(i, 30, 118) == xdisplay.CARD)
        assert sender.poll() is None, procs.read_log(log)
    finally:
        procs.stop(sender)

    opened = [json.loads(line)["url"] for line in open(os.path.join(folder, "browser.log"))]
    assert len(opened) == 1 and "/apps/kestrelix/auth" in opened[0], opened
