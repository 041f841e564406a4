"""Every screen of the Sender editor that the KESTRELIX_SNAPSHOT_* switches
(and a few clicks of the snapshot tool) reach, written as PNGs under Xvfb and
checked at key pixels and regions: colours of the palette where the screen
must have them, never pixel-exact text."""

import os
import shutil
import subprocess

import pytest
from PIL import Image

TOOL = os.environ.get("TESSANE_SNAPSHOT_TOOL")
OUT = os.path.join(os.environ.get("TESSANE_BUILD_DIR", "/tmp"), "snapshots", "sender")
# Each snapshot gets a display of its own, numbered by the server itself.
XVFB_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "xvfb_run.py")

CARD = (0x1C, 0x1C, 0x1E)
CARD_ALT = (0x2C, 0x2C, 0x2E)
WELL = (0x16, 0x16, 0x18)
BLUE = (0x2F, 0x6B, 0xFA)
CORAL = (0xFF, 0x45, 0x3A)
INK_LABEL = (0x8E, 0x91, 0x96)
HAIRLINE = (0x2E, 0x2E, 0x30)  # 14FFFFFF over the card
HAIRLINE_TWICE = (0x3D, 0x3D, 0x3F)  # the field's own underline under the full-width one

STATUS = (20, 369, 432, 385)
NOTE = (20, 401, 432, 429)


def near(a, b, tol=8):
    return all(abs(x - y) <= tol for x, y in zip(a[:3], b[:3]))


def px(img, x, y):
    return img.getpixel((x, y))[:3]


def pixels(img, box):
    x0, y0, x1, y1 = box
    for y in range(y0, y1):
        for x in range(x0, x1):
            yield img.getpixel((x, y))[:3]


def any_pixel(img, box, test):
    return any(test(p) for p in pixels(img, box))


def is_red(p):
    return p[0] > 200 and p[1] < 120 and p[2] < 110


def is_amber(p):
    return p[0] > 200 and 110 < p[1] < 190 and p[2] < 80


def is_white(p):
    return min(p) > 225


def is_grey_label(p):
    return max(p) - min(p) < 12 and 110 < p[0] < 165


def snapshot(name, env, args=()):
    if not TOOL:
        pytest.skip("TESSANE_SNAPSHOT_TOOL is not set (ctest sets it)")
    os.makedirs(OUT, exist_ok=True)
    config = os.path.join(OUT, name + "-config")
    shutil.rmtree(config, ignore_errors=True)
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRELIX_SNAPSHOT_")}
    full_env.update({"XDG_CONFIG_HOME": config, "KESTRELIX_SERVICE_HOST": "127.0.0.1:9",
                     "KESTRELIX_SIGNIN_HOST": "127.0.0.1:9", "PATH": "/nonexistent:" + os.environ["PATH"]})
    full_env.update(env)
    path = os.path.join(OUT, name + ".png")
    run = subprocess.run(["/usr/bin/python3", XVFB_RUN, TOOL, path, "--signal"] + list(args),
                         env=full_env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    img = Image.open(path).convert("RGB")
    assert img.size == (452, 478)
    return img, run.stdout


SIGNED_IN = {"KESTRELIX_SNAPSHOT_ACCT": "in"}


def check_main(img):
    assert near(px(img, 5, 5), CARD)
    assert near(px(img, 30, 118), WELL)           # the well's ground above the envelope
    assert near(px(img, 30, 275), BLUE)           # go live or copy link
    assert any_pixel(img, (42, 227, 432, 233), lambda p: near(p, BLUE, 30))  # the fed signal moves the meters


def playhead(img):
    # 1.5 px wide at x 423.25: two half-covered columns.
    return max(min(px(img, x, 118)) for x in (423, 424)) > 120


def test_gate_shows_only_the_sign_in_button():
    img, _ = snapshot("gate", {"KESTRELIX_SNAPSHOT_ACCT": "out"})
    assert near(px(img, 5, 5), CARD)
    assert near(px(img, 134, 262), BLUE)          # the 200 x 52 button at (126, 250.5)
    assert near(px(img, 124, 262), CARD)
    assert near(px(img, 30, 118), CARD)           # no well, no meters, no chip
    assert near(px(img, 60, 230), CARD)
    assert near(px(img, 410, 37), CARD)
    assert any_pixel(img, (20, 208, 432, 228), lambda p: min(p) > 120)  # the line above the button


def test_live_gate_paints_the_gate():
    img, _ = snapshot("livegate", {"KESTRELIX_SNAPSHOT_LIVEGATE": "1"})
    assert near(px(img, 134, 262), BLUE)
    assert near(px(img, 30, 118), CARD)


def test_main_idle():
    img, _ = snapshot("idle", SIGNED_IN)
    check_main(img)
    assert not playhead(img)
    assert near(px(img, 49, 334), (0xA4, 0xA4, 0xA5), 10)   # the record dot in ink2
    assert not any_pixel(img, STATUS, lambda p: not near(p, CARD))
    assert any_pixel(img, (20, 401, 220, 415), is_grey_label)  # the 24-bit note
    assert near(px(img, 300, 98), HAIRLINE_TWICE, 4)
    assert near(px(img, 420, 98), HAIRLINE, 4)
    assert any_pixel(img, (417, 72, 432, 88), is_grey_label)   # the pencil


@pytest.mark.parametrize("state,status_test,active", [
    ("armed", is_red, False),
    ("recording", is_red, True),
    ("uploading", is_white, False),
    ("error", is_amber, False),
    ("signin", is_grey_label, False),
    ("sending", None, True),
])
def test_forced_states(state, status_test, active):
    img, _ = snapshot("state-" + state, dict(SIGNED_IN, KESTRELIX_SNAPSHOT_STATE=state))
    check_main(img)
    assert playhead(img) == active
    if status_test is None:
        assert not any_pixel(img, STATUS, lambda p: not near(p, CARD))
    else:
        assert any_pixel(img, STATUS, status_test)


def test_armed_switch_arms_the_recorder():
    img, _ = snapshot("armed", dict(SIGNED_IN, KESTRELIX_SNAPSHOT_ARMED="1"))
    check_main(img)
    assert is_red(px(img, 49, 334))               # the record dot turns red
    assert any_pixel(img, STATUS, is_red)


def test_firewall_hint_replaces_the_note():
    img, _ = snapshot("firewall", dict(SIGNED_IN, KESTRELIX_SNAPSHOT_STATE="firewall"))
    check_main(img)
    assert any_pixel(img, NOTE, is_amber)
    assert not any_pixel(img, NOTE, is_grey_label)


def test_naming_opens_the_name_box():
    img, _ = snapshot("naming", dict(SIGNED_IN, KESTRELIX_SNAPSHOT_STATE="naming"))
    assert near(px(img, 300, 98), INK_LABEL, 4)   # focused underline
    assert not any_pixel(img, (417, 72, 432, 88), is_grey_label)  # no pencil while editing


def test_live_main_screen():
    img, _ = snapshot("live", dict(SIGNED_IN, KESTRELIX_SNAPSHOT_LIVE="1"))
    check_main(img)
    assert playhead(img)
    assert near(px(img, 47, 334), CORAL, 10)      # the stop square
    r, g, b = px(img, 24, 203)                    # the pulsing live dot
    assert r > 120 and g < 80
    assert not any_pixel(img, STATUS, lambda p: not near(p, CARD))  # no record section


def overlay_common(img):
    r, g, b = px(img, 5, 5)
    assert max(r, g, b) < 18                      # the backdrop dims the screen
    assert near(px(img, 30, 120), CARD)           # the card
    assert near(px(img, 60, 215), BLUE)           # copy link
    assert near(px(img, 187, 377), CORAL, 12) or any_pixel(img, (150, 370, 250, 385), lambda p: near(p, CORAL, 12))


def test_share_overlay_collapsed_with_the_link_selected():
    img, _ = snapshot("share", dict(SIGNED_IN, KESTRELIX_SNAPSHOT_SHARE="1"))
    overlay_common(img)
    assert max(px(img, 30, 40)) < 16              # above the collapsed card: backdrop and shadow
    assert any_pixel(img, (57, 151, 395, 189), lambda p: p[2] > p[0] + 30)  # the selection highlight (half strength without focus)


def test_share_overlay_expanded():
    img, _ = snapshot("share-expanded", dict(SIGNED_IN, KESTRELIX_SNAPSHOT_SHARE="1"), ["--click", "226,316"])
    assert near(px(img, 30, 40), CARD)            # the card now starts at y 24
    assert near(px(img, 52, 320), CARD_ALT, 4)    # the code box
    assert any_pixel(img, (374, 298, 406, 342), lambda p: p[2] > 200 and p[0] < 120)  # "copy" in blue


def test_signed_out_overlay_keeps_the_overlay():
    img, _ = snapshot("share-signed-out", {"KESTRELIX_SNAPSHOT_ACCT": "out", "KESTRELIX_SNAPSHOT_SHARE": "1"})
    overlay_common(img)


def test_account_pop_up():
    img, _ = snapshot("pop", {"KESTRELIX_SNAPSHOT_ACCT": "1"})
    check_main(img)
    assert near(px(img, 300, 150), CARD)          # the card over the well
    assert is_white(px(img, 174, 93))             # the initial disc
    assert any_pixel(img, (221, 75, 415, 93), is_white)  # the name


def test_take_waiting():
    img, _ = snapshot("take", SIGNED_IN, ["--take"])
    check_main(img)
    assert near(px(img, 30, 334), BLUE)           # keep & create link
    assert not any_pixel(img, STATUS, lambda p: not near(p, CARD))


def test_refused_keep_is_said_on_the_status_line():
    # No token is stored: the keep is refused and the take stays.
    img, _ = snapshot("take-refused", SIGNED_IN, ["--take", "--click", "60,334"])
    assert near(px(img, 30, 334), (0x41, 0x79, 0xFE))  # keep, still there, in its hover look
    assert any_pixel(img, STATUS, is_amber)


def test_take_name_prints_the_stored_length():
    name = "Line one\r\nline two " + "x" * 120
    _, out = snapshot("takename", dict(SIGNED_IN, KESTRELIX_SNAPSHOT_TAKENAME=name))
    assert "takeName stored length=80\n" in out
