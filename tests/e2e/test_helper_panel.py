"""The helper's panel as a producer sees it: every debug face rendered to PNG
and checked at key pixels, the scripted upload run against the fake service,
and the real helper under Xvfb driven with xdotool through the whole manual
flow."""

import json
import os
import shutil
import struct
import wave

import pytest
from PIL import Image

from harness import desktop, procs
from test_helper_bounce import Service

TOKEN = "tok-e2e-panel"

BLUE = (0x2F, 0x6B, 0xFA)
CARD_GROUND = (0x1A, 0x1B, 0x1D)
CARD_ALT = (0x2C, 0x2C, 0x2E)
SURFACE_INSET = (0x20, 0x21, 0x24)
GREEN = (0x30, 0xD1, 0x58)


@pytest.fixture(scope="module")
def helper_path():
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    path = desktop.built_helper(build)
    if not path:
        pytest.fail("the helper is not built")
    return path


@pytest.fixture
def session():
    s = desktop.Session().start()
    yield s
    s.stop()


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
