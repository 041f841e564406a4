"""The helper's panel as a producer sees it: every debug face rendered to PNG
and checked at key pixels, the scripted upload run against the fake service,
and the real helper under Xvfb driven with xdotool through the whole manual
flow."""

import json
import os
import shutil
import struct
import time
import wave

import pytest
from PIL import Image, ImageGrab

from harness import desktop, procs
from test_helper_app import session  # noqa: F401 (fixture)
from test_helper_bounce import Service, helper_path  # noqa: F401 (fixture)

TOKEN = "tok-e2e-panel"

BLUE = (0x2F, 0x6B, 0xFA)
CARD_GROUND = (0x1A, 0x1B, 0x1D)
CARD_ALT = (0x2C, 0x2C, 0x2E)
SURFACE_INSET = (0x20, 0x21, 0x24)
GREEN = (0x30, 0xD1, 0x58)


def write_tone(path, seconds=2.0, rate=44100):
    frames = int(seconds * rate)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            v = int(12000 * (1 if (i // 50) % 2 else -1) * (0.3 + 0.7 * (i % 7000) / 7000.0))
            data += struct.pack("<hh", v, v)
        w.writeframes(bytes(data))
    return path


def keep(path):
    """Leaves a copy of a snapshot in the build folder, to be looked at."""
    folder = os.path.join(os.environ.get("TESSANE_BUILD_DIR", "."), "helper-panel-shots")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(path, folder)


def pixel(image, x, y):
    """The colour at panel point (x, y) of a 2x snapshot."""
    return image.getpixel((int(x * 2), int(y * 2)))[:3]


def near(colour, expected, tolerance=14):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


# Face, window height, and (point, colour) pairs that only that screen paints.
FACES = [
    ("intro1", 456, [((60, 180), CARD_ALT), ((30, 200), CARD_GROUND)]),
    ("intro2", 388, [((46, 237), BLUE), ((194, 150), CARD_GROUND)]),
    ("staging", 656, [((178, 222), BLUE), ((50, 568), BLUE), ((46, 116), CARD_ALT), ((46, 310), SURFACE_INSET)]),
    ("staging-empty", 656, [((178, 222), BLUE), ((46, 370), SURFACE_INSET)]),
    ("staging-long", 656, [((178, 222), BLUE), ((50, 568), BLUE)]),
    ("settings", 656, [((56, 118), GREEN), ((46, 131), CARD_ALT)]),
    ("settings-empty", 656, [((46, 184), BLUE), ((56, 118), CARD_GROUND)]),
    # An unknown face changes nothing: signed out, the sign-in button.
    ("no-such-face", 656, [((95, 256), BLUE), ((194, 222), CARD_GROUND)]),
]


@pytest.mark.parametrize("face,height,points", FACES, ids=[f[0] for f in FACES])
def test_snapshot_faces(session, helper_path, face, height, points):
    png = os.path.join(session.root, face + ".png")
    proc = session.spawn([helper_path], env={"KX_HELPER_SNAP_FACE": face, "KESTRELIX_HELPER_SNAPSHOT": png},
                         log_name=face + ".log")
    assert proc.wait(timeout=30) == 0, procs.read_log(os.path.join(session.root, face + ".log"))
    keep(png)
    image = Image.open(png).convert("RGBA")
    assert image.size == (776, height * 2)
    for (x, y), colour in points:
        assert near(pixel(image, x, y), colour), (face, (x, y), pixel(image, x, y), colour)
    # Outside the card the window is see-through apart from the shadow.
    assert image.getpixel((2, 2))[3] < 40


def test_autostage_against_the_fake_service(session, helper_path, tmp_path):
    service = Service(str(tmp_path / "service"))
    try:
        session.write_settings({"introSeen": "1", "listenLaterToken": TOKEN})
        tone = write_tone(os.path.join(session.root, "tone.wav"))
        prefix = os.path.join(session.root, "run")
        env = {"SSL_CERT_FILE": service.paths["ca"], "KESTRELIX_SERVICE_HOST": service.host,
               "KESTRELIX_UPLOAD_URL": "https://%s/api/upload" % service.host,
               "KESTRELIX_HELPER_SNAPSHOT": prefix + ".PNG", "KX_HELPER_AUTOSTAGE": tone}
        proc = session.spawn([helper_path], env=env, log_name="auto.log")
        assert proc.wait(timeout=90) == 0, procs.read_log(os.path.join(session.root, "auto.log"))

        shots = {}
        for name in ("1-uploading", "2-details", "3-ready"):
            path = "%s-%s.png" % (prefix, name)
            assert os.path.exists(path), name
            keep(path)
            shots[name] = Image.open(path).convert("RGBA")
            assert shots[name].size == (776, 1312), name
        # Uploading: "get your link" is dimmed; with the link it is blue; ready
        # shows the link box and share button where the button was.
        assert not near(pixel(shots["1-uploading"], 50, 568), BLUE)
        assert near(pixel(shots["2-details"], 50, 568), BLUE)
        assert near(pixel(shots["3-ready"], 324, 496), SURFACE_INSET)
        assert near(pixel(shots["3-ready"], 60, 569), SURFACE_INSET)

        posts = service.posts()
        assert len(posts) == 1
        fields = {p["name"]: p.get("value") for p in posts[0]["parts"]}
        assert fields.get("title") == "tone"
        patches = [r for r in service.control("log") if r["method"] == "PATCH"]
        assert len(patches) == 1 and patches[0]["path"] == "/api/links/abcd1234"
        edits = json.loads(patches[0]["body"])
        assert edits["title"] == "b33 real run"
        assert edits["message"] == "typed while uploading"
    finally:
        service.stop()


# ---------------------------------------------------------------- the real helper, driven

CORAL = (0xFF, 0x45, 0x3A)


class Driver:
    """The running helper's panel window, clicked and read through X."""

    def __init__(self, session, service, helper_path):
        self.session, self.service, self.helper_path = session, service, helper_path
        self.env = {"SSL_CERT_FILE": service.paths["ca"], "KESTRELIX_SERVICE_HOST": service.host,
                    "KESTRELIX_UPLOAD_URL": "https://%s/api/upload" % service.host,
                    "FAKE_SERVICE_URL": "https://%s" % service.host, "KESTRELIX_SIGNIN_HOST": service.host,
                    "KX_HELPER_TRACE": os.path.join(session.root, "trace.txt")}
        self.proc = None
        self.runs = 0

    def start(self):
        self.runs += 1
        self.proc = self.session.spawn([self.helper_path], env=self.env, log_name="drive-%d.log" % self.runs)

    def stop(self):
        if self.proc is not None:
            procs.stop(self.proc, timeout=5)
            self.proc = None

    def log(self):
        return procs.read_log(os.path.join(self.session.root, "drive-%d.log" % self.runs))

    def xdo(self, *args):
        return self.session.run(["xdotool", *[str(a) for a in args]], timeout=10)

    def window(self, timeout=10):
        found = procs.wait_until(lambda: self.session.visible_windows(), timeout=timeout)
        assert found, "no panel window: " + self.log()
        return found[0].decode()

    def geometry(self):
        out = self.xdo("getwindowgeometry", "--shell", self.window()).stdout.decode()
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def wait_height(self, height, timeout=5):
        """The window at this height, and its new screen painted (the window
        takes its size before the next paint lands on a loaded machine)."""
        if not procs.wait_until(lambda: self.geometry()[3] == height, timeout=timeout):
            return False
        self.wait_settled()
        return True

    def wait_settled(self, timeout=2.0):
        """Until two grabs 100 ms apart are the same, or timeout (a blinking
        caret or a moving playhead never settles; that is fine)."""
        last = [None]

        def unchanged():
            image = self.grab().tobytes()
            same = image == last[0]
            last[0] = image
            return same

        procs.wait_until(unchanged, timeout=timeout, interval=0.1)

    # A producer's pace between inputs: the panel shows no sign of having taken
    # a click or key in, and a screen that has not yet changed looks settled.
    # Where a step depends on the answer, the caller waits for it on the screen.
    def click(self, x, y, pause=0.35):
        self.xdo("mousemove", "--window", self.window(), int(x), int(y), "click", "1")
        time.sleep(pause)

    def type(self, text):
        self.xdo("type", "--delay", "20", text)
        time.sleep(0.2)

    def key(self, *keys, window=None):
        args = ["key"] + (["--window", window] if window else []) + list(keys)
        self.xdo(*args)
        time.sleep(0.3)

    def grab(self):
        x, y, w, h = self.geometry()
        shot = ImageGrab.grab(xdisplay=self.session.env["DISPLAY"])
        return shot.crop((x, y, x + w, y + h))

    def shot(self, name):
        path = os.path.join(self.session.root, name + ".png")
        self.grab().save(path)
        keep(path)
        return path

    def colour_at(self, x, y):
        return self.grab().getpixel((int(x), int(y)))[:3]

    def any_near(self, box, colour, tolerance=40):
        image = self.grab()
        x0, y0, x1, y1 = box
        return any(near(image.getpixel((x, y))[:3], colour, tolerance)
                   for x in range(x0, x1) for y in range(y0, y1))


@pytest.fixture
def driver(session, helper_path, tmp_path):
    session.start_fake("fake_sni_watcher.py", "watcher.jsonl")
    session.start_fake("fake_notifications.py", "notify.jsonl")
    service = Service(str(tmp_path / "service"))
    d = Driver(session, service, helper_path)
    yield d
    d.stop()
    service.stop()


def dismiss_alert(driver, title):
    found = procs.wait_until(lambda: driver.session.run(
        ["xdotool", "search", "--onlyvisible", "--name", title], timeout=10).stdout.split(), timeout=10)
    assert found, "no window titled %r" % title
    driver.key("Escape", window=found[0].decode())


def test_driven_by_hand(driver, session):
    tone = write_tone(os.path.join(session.home, "Music", "take 5.wav"), seconds=3.0)
    driver.start()

    # Introduction: page 1, next, page 2, set up the bounce folder.
    assert driver.wait_height(456)
    driver.click(194, 374)
    assert driver.wait_height(388)
    # The window takes its new height before page 2 is painted: click once its button shows.
    assert procs.wait_until(lambda: driver.any_near((150, 228, 240, 246), BLUE), timeout=5)
    driver.click(194, 237)
    root = os.path.join(session.home, "Music", "Tessane")
    assert procs.wait_until(lambda: os.path.isdir(os.path.join(root, "Bounced")), timeout=5)
    assert os.path.isdir(os.path.join(root, "Uploaded"))
    dismiss_alert(driver, "your bounce folder")
    assert session.read_settings().get("bounceFolder") == root

    # Signed out: sign in through the fake browser and service.
    assert driver.wait_height(656)
    driver.click(95, 256)
    driver.shot("drive-0-signed-out")
    assert procs.wait_until(lambda: session.read_settings().get("listenLaterToken"), timeout=15), \
        (driver.log(), session.browser_calls())
    assert driver.wait_height(352)
    driver.shot("drive-1-idle")

    # The account pop-up leads to settings, which show the folder as watched.
    driver.click(293, 48)
    driver.shot("drive-2-account")
    assert near(driver.colour_at(200, 100), (0x1C, 0x1C, 0x1E), 10)  # the pop-up's card over the drop zone
    driver.click(168, 207)
    assert driver.wait_height(484)
    driver.shot("drive-3-settings")
    assert near(driver.colour_at(56, 118), GREEN, 30)
    driver.click(40 + 22, 60)  # back
    assert driver.wait_height(352)

    # Stage through the chooser: the drop zone opens it; a typed path picks the file.
    driver.click(194, 180, pause=1.0)
    choose_in_dialog(driver, tone)
    assert driver.wait_height(656), driver.log()
    assert procs.wait_until(lambda: driver.service.posts(), timeout=20), driver.log()

    # Play (no sound card here: the panel says so) and seek three quarters in.
    driver.click(194, 222, pause=1.5)
    driver.shot("drive-4-play")
    assert driver.any_near((60, 170, 330, 186), CORAL), "no output-device message"
    driver.click(40 + 308 * 0.75, 100)
    assert driver.any_near((262, 82, 271, 86), (255, 255, 255), 30), "no playhead at three quarters"

    # Edit title, message, expiry (after 1 play), pin, downloads (confirmed).
    driver.click(194, 310)
    driver.key("ctrl+a")
    driver.type("xdo title")
    driver.click(194, 370)
    driver.type("hello there")
    driver.click(150, 431, pause=0.8)
    for _ in range(4):
        driver.key("Down")
    driver.key("Return")
    driver.click(320, 431)
    driver.type("12a345")
    driver.click(130, 476)
    driver.shot("drive-5-confirm")
    driver.click(262, 382)
    driver.wait_settled()
    driver.shot("drive-5b-confirmed")

    # Get your link: the edits reach the service and the link the clipboard.
    assert procs.wait_until(lambda: near(driver.colour_at(50, 568), BLUE, 20), timeout=20), \
        (procs.read_log(os.path.join(session.root, "trace.txt"))[-3000:], len(driver.service.posts()))
    driver.shot("drive-6-details")
    driver.click(194, 568)
    patches = procs.wait_until(lambda: [r for r in driver.service.control("log") if r["method"] == "PATCH"],
                               timeout=15)
    assert patches, driver.log()
    edits = json.loads(patches[0]["body"])
    assert edits["title"] == "xdo title"
    assert edits["message"] == "hello there"
    assert edits["pin"] == "1234"
    assert edits["burn"] is True
    assert edits["allowDownload"] is True
    link = "https://%s/l/abcd1234" % driver.service.host
    assert procs.wait_until(lambda: session.clipboard() == link, timeout=5), session.clipboard()
    driver.wait_settled()
    driver.shot("drive-7-ready")

    # Send another: back to the idle drop zone.
    driver.click(194, 569)
    assert driver.wait_height(352)

    # Settings toggles persist across a restart.
    driver.click(293, 48)
    driver.click(168, 207)
    assert driver.wait_height(484)
    driver.click(159, 355)
    driver.click(159, 401)

    def both_on():
        values = session.read_settings()
        return (values.get("bounceDownload"), values.get("bounceCopyLink")) == ("1", "1")
    assert procs.wait_until(both_on, timeout=5), session.read_settings()
    driver.stop()
    driver.start()
    assert desktop.wait_started(os.path.join(session.root, "drive-%d.log" % driver.runs)), driver.log()
    driver.session.spawn([driver.helper_path], env=driver.env, log_name="second.log")  # shows the panel
    assert driver.wait_height(352, timeout=10)
    driver.click(293, 48)
    driver.click(168, 207)
    assert driver.wait_height(484)
    driver.shot("drive-8-settings-after-restart")
    for y in (355, 401):
        assert near(driver.colour_at(144, y), BLUE, 20), y


def choose_in_dialog(driver, path):
    """Types path into the open file chooser and accepts it."""
    chooser = procs.wait_until(lambda: driver.session.run(
        ["xdotool", "search", "--onlyvisible", "--name", "choose a bounce"], timeout=10).stdout.split(), timeout=10)
    assert chooser, "no file chooser"
    box = chooser[0].decode()
    out = driver.xdo("getwindowgeometry", "--shell", box).stdout.decode()
    size = dict(line.split("=", 1) for line in out.split() if "=" in line)
    driver.xdo("mousemove", "--window", box, int(size["WIDTH"]) // 2, int(size["HEIGHT"]) - 63, "click", "1")
    time.sleep(0.3)  # the producer's pace: the name box takes the focus from the click
    driver.type(path)
    driver.key("Return")
    driver.key("Return")


def test_lossy_question_and_refusals(driver, session):
    session.write_settings({"introSeen": "1", "listenLaterToken": TOKEN})
    mp3 = os.path.join(session.home, "Music", "rough.mp3")
    with open(mp3, "wb") as f:
        f.write(b"\xff\xfb\x90\x00" + b"\0" * 4096)
    driver.start()
    # No bounce folder: the introduction's second page; later.
    assert driver.wait_height(388)
    driver.click(194, 290)
    assert driver.wait_height(352)

    # An mp3 asks first; "no" (Escape) stages nothing and opens the chooser again.
    driver.click(194, 180, pause=1.0)
    choose_in_dialog(driver, mp3)
    question = procs.wait_until(lambda: driver.session.run(
        ["xdotool", "search", "--onlyvisible", "--name", "uploading an mp3"], timeout=10).stdout.split(), timeout=10)
    assert question, "no lossy question"
    time.sleep(0.5)  # nothing may be staged while the question is open: that needs a window to show in
    assert driver.geometry()[3] == 352
    driver.key("Escape", window=question[0].decode())
    choose_in_dialog(driver, mp3)
    question = procs.wait_until(lambda: driver.session.run(
        ["xdotool", "search", "--onlyvisible", "--name", "uploading an mp3"], timeout=10).stdout.split(), timeout=10)
    assert question, "the chooser did not come back after no"
    # "yes" (Return on the default button) stages it and uploads it as it is.
    driver.key("Return", window=question[0].decode())
    assert driver.wait_height(656), driver.log()
    posts = procs.wait_until(lambda: driver.service.posts(), timeout=20)
    assert posts and posts[0]["parts"][-1]["filename"] == "rough.mp3", posts
    driver.shot("drive-9-mp3")
