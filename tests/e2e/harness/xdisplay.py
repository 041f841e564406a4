"""A private Xvfb display for window tests: started and stopped by PID,
screenshots through PIL, and the Sender editor's card found in them."""

import os
import subprocess
import sys
import tempfile

from PIL import ImageGrab

from . import procs

CARD = (0x1C, 0x1C, 0x1E)
EDITOR_SIZE = (452, 478)


class Xvfb:
    def __init__(self, size="1280x1024"):
        self.size = size
        self.proc = None
        self.display = None
        self.log_dir = tempfile.mkdtemp(prefix="kxxvfb_")

    def start(self):
        read_fd, write_fd = os.pipe()
        # -displayfd: the server picks a free number itself, so tests side by
        # side never race for one. -noreset: without it the server resets when
        # its last client leaves, and a client connecting during the reset is
        # refused ("cannot open display").
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", self.size + "x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        return env

    def grab(self):
        return ImageGrab.grab(xdisplay=self.display).convert("RGB")

    def xdotool(self, *args, check=True):
        run = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(), capture_output=True,
                             text=True, timeout=20)
        if check and run.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), run.stderr))
        return run.stdout.strip()

    def stop(self):
        procs.stop(self.proc)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def near(a, b, tol=10):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def find_card(img):
    """The (x, y, w, h) bounding box of the editor's card colour, or None."""
    width, height = img.size
    data = img.load()
    xs, ys = [], []
    for y in range(0, height, 2):
        for x in range(0, width, 2):
            if data[x, y] == CARD:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    x0, y0 = min(xs), min(ys)
    # Walk to the exact edges from the coarse box.
    while x0 > 0 and data[x0 - 1, y0 + 1] == CARD:
        x0 -= 1
    while y0 > 0 and data[x0 + 1, y0 - 1] == CARD:
        y0 -= 1
    x1, y1 = max(xs), max(ys)
    while x1 + 1 < width and data[x1 + 1, y1 - 1] == CARD:
        x1 += 1
    while y1 + 1 < height and data[x1 - 1, y1 + 1] == CARD:
        y1 += 1
    return x0, y0, x1 - x0 + 1, y1 - y0 + 1


def settings_with_token(config_home, token):
    """A shared settings file that holds an account token, as the programs write it."""
    folder = os.path.join(config_home, "QuillonAudio")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "Kestrelix.settings")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                '  <VALUE name="listenLaterToken" val="%s"/>\n</PROPERTIES>\n' % token)
    os.chmod(path, 0o600)
    return path
