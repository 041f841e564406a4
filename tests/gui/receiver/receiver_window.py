"""The built Receiver LV2 in jalv.gtk3 under a private Xvfb, as a listener
sees it: its card on the screen, points and colours of the window, clicks,
screenshots, and what it plays out of its JACK ports."""

import os
import socket
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness import xdisplay  # noqa: E402

from harness import audio, plugins, procs  # noqa: E402
from harness.jack import unique_name  # noqa: E402

RATE = 48000
CORAL = (0xFF, 0x45, 0x3A)
AMBER = (0xFF, 0x9F, 0x0A)
BLUE = (0x2F, 0x6B, 0xFA)
BLUE_HOVER = (0x41, 0x79, 0xFE)
RECEIVER_SIZE = (452, 415)
OUT = os.path.join(os.environ.get("TESSANE_BUILD_DIR", "/tmp"), "snapshots", "jalv")

# Points and boxes of the Receiver's window (its own coordinates).
FIELD = (100, 250)
FIELD_BOX = (20, 240, 300, 20)
GO_BODY = (410, 250)
STATUS_DOT = (24, 216)
STATUS_BOX = (42, 208, 390, 16)
HINT_BOX = (20, 352, 412, 14)
STREAMS = (110, 318)
LATENCY = (330, 318)
STREAMS_BOX = (20, 310, 180, 16)
# No system D-Bus: no Avahi, so discovery runs on the programs' own multicast DNS.
NO_DAEMON = procs.NO_SYSTEM_BUS  # no Avahi daemon: nothing reaches the machine's own


def near(a, b, tol=10):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ReceiverWindow:
    """The Receiver in jalv.gtk3 and its card on the screen. prefix runs the
    host through another command first (`ip netns exec NS`, which replaces
    itself with jalv.gtk3, so the PID stays the host's)."""

    def __init__(self, x, jack, bundle_dir, env=None, prefix=()):
        self.x = x
        self.name = unique_name("kxrxgtk")
        full_env = x.env(jack.client_env())
        full_env["LV2_PATH"] = bundle_dir
        full_env.update(env or {})
        self.log_path = os.path.join(jack.log_dir, "jalv-gtk3-%s.log" % self.name)
        # -d prints what the window sends the plug-in, parameter changes included.
        self.proc = procs.start(list(prefix) + ["jalv.gtk3", "-d", "--jack-name", self.name, "-x",
                                                plugins.RECEIVER_URI],
                                env=full_env, log_path=self.log_path)
        self.box = None
        found = procs.wait_until(lambda: self.proc.poll() is None and self._find(), timeout=40, interval=0.5)
        # A host in another network namespace reaches Xvfb only through its
        # filesystem socket (abstract sockets belong to one namespace).
        socket_path = "/tmp/.X11-unix/X" + x.display.lstrip(":")
        assert found, "no Receiver window (%s %s): %s" % (
            socket_path, "exists" if os.path.exists(socket_path) else "is missing", self.log())

    def _find(self):
        self.box = xdisplay.find_card(self.x.grab())
        return self.box is not None and tuple(self.box[2:]) == RECEIVER_SIZE

    def log(self):
        return procs.read_log(self.log_path, limit=400000)

    def at(self, point):
        return self.box[0] + point[0], self.box[1] + point[1]

    def pixel(self, point, img=None):
        return (img or self.x.grab()).getpixel(self.at(point))

    def region(self, box, img):
        x, y, w, h = box
        return list(img.crop((self.box[0] + x, self.box[1] + y, self.box[0] + x + w, self.box[1] + y + h)).getdata())

    def count_near(self, box, colour, img, tol=40):
        """Pixels of box within tol of colour (text is anti-aliased: a loose match)."""
        return sum(1 for p in self.region(box, img) if near(p, colour, tol))

    def click(self, point):
        self.x.xdotool("mousemove", *self.at(point), "click", "1")

    def type_and_return(self, text):
        self.click(FIELD)
        self.x.xdotool("sleep", "0.3", "type", "--delay", "20", text)
        self.x.xdotool("key", "Return")

    def shot(self, name):
        os.makedirs(OUT, exist_ok=True)
        img = self.x.grab()
        x0, y0, w, h = self.box
        img.crop((x0, y0, x0 + w, y0 + h)).save(os.path.join(OUT, "receiver-" + name + ".png"))
        return img

    def output_ports(self, jack):
        probe = jack.open_client(unique_name("kxprobe"))
        try:
            return sorted(p.name for p in probe.get_ports("^" + self.name + ":", is_audio=True, is_output=True))
        finally:
            probe.close()

    def stop(self):
        procs.stop(self.proc)


def capture(jack, ports, seconds):
    with audio.PlayCapture(jack, outputs=0, inputs=2) as rig:
        for i, port in enumerate(ports[:2]):
            rig.connect(port, rig.input_names[i])
        return rig.run(np.zeros((0, 0), dtype=np.float32), int(seconds * RATE))


def assert_tone(captured, level=0.2, hz=1000.0):
    """The Sender's test tone on the left channel, at its level and pitch."""
    left = captured[:, 0]
    assert np.all(np.isfinite(captured))
    assert abs(np.max(np.abs(left)) - level) < 0.01, np.max(np.abs(left))
    assert abs(audio.zero_crossing_frequency(left, RATE) - hz) < 1.0
