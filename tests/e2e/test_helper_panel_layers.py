"""The panel's layers on the real helper, driven with xdotool under Xvfb: the
account chip on the settings screen opens nothing, so the rows of a pop-up
that is not drawn never take the clicks meant for the settings under them;
and typing while the download confirmation is up reaches no field."""

import json
import os
import time

from harness import desktop, procs
from test_helper_app import session  # noqa: F401 (fixture)
from test_helper_bounce import helper_path  # noqa: F401 (fixture)
from test_helper_panel import BLUE, GREEN, TOKEN, choose_in_dialog, driver, near, write_tone  # noqa: F401

CHIP = (293, 48)
POP_SETTINGS_ROW = (168, 207)
BACK = (62, 48)
# The settings screen over a staged file (656 high).
CHANGE_LOCATION = (114, 180)   # inside the pop-up's "open studio" row when it was drawn
DISAPPEARS_IN = (80, 258)      # the label; inside the pop-up's "sign out" row when it was drawn
TITLE_FIELD = (194, 310)
DOWNLOADS_SWITCH = (130, 476)
CONFIRM_CANCEL = (125, 382)
GET_LINK = (194, 568)


def window_titled(driver, title, timeout=10):
    found = procs.wait_until(lambda: driver.session.run(
        ["xdotool", "search", "--onlyvisible", "--name", title], timeout=10).stdout.split(), timeout=timeout)
    return found[0].decode() if found else None


def test_chip_on_settings_and_typing_under_the_confirmation(driver, session):
    root = os.path.join(session.home, "Music", "Tessane")
    for sub in ("Bounced", "Uploaded"):
        os.makedirs(os.path.join(root, sub))
    session.write_settings({"introSeen": "1", "listenLaterToken": TOKEN, "bounceFolder": root})
    tone = write_tone(os.path.join(session.home, "Music", "layers.wav"))
    driver.start()
    assert desktop.wait_started(os.path.join(session.root, "drive-1.log")), driver.log()
    session.spawn([driver.helper_path], env=driver.env, log_name="show.log")  # shows the panel
    assert driver.wait_height(352, timeout=10), driver.log()

    # Stage a file: the chooser from the drop zone.
    driver.click(194, 180, pause=1.0)
    choose_in_dialog(driver, tone)
    assert driver.wait_height(656), driver.log()
    assert procs.wait_until(lambda: driver.service.posts(), timeout=20), driver.log()

    # Settings through the account pop-up.
    driver.click(*CHIP)
    driver.wait_settled()
    driver.shot("layers-1-popup")
    assert near(driver.colour_at(200, 100), (0x1C, 0x1C, 0x1E), 10)  # the pop-up's card
    driver.click(*POP_SETTINGS_ROW)
    driver.wait_settled()
    assert near(driver.colour_at(56, 118), GREEN, 30)  # the watched folder's dot
    before = driver.shot("layers-2-settings")

    # The chip on the settings screen: nothing shows, nothing opens.
    driver.click(*CHIP)
    driver.wait_settled()
    after = driver.shot("layers-3-chip-on-settings")
    from PIL import Image
    box = (28, 80, 308, 272)  # where the pop-up would hang
    assert Image.open(before).crop(box).tobytes() == Image.open(after).crop(box).tobytes()

    # "change location..." asks for a folder; no studio page opens.
    opened_before = len(session.browser_calls())
    driver.click(*CHANGE_LOCATION, pause=1.0)
    chooser = window_titled(driver, "Where should the Tessane folder live")
    time.sleep(0.5)
    assert len(session.browser_calls()) == opened_before, session.browser_calls()
    assert chooser, "no folder chooser: " + driver.log()
    driver.key("Escape", window=chooser)
    assert procs.wait_until(lambda: not driver.session.run(
        ["xdotool", "search", "--onlyvisible", "--name", "Where should the Tessane folder live"],
        timeout=10).stdout.split(), timeout=5)

    # The chip again, then "disappears in": still signed in, the file still staged.
    driver.click(*CHIP)
    driver.click(*DISAPPEARS_IN)
    time.sleep(0.5)
    assert session.read_settings().get("listenLaterToken") == TOKEN
    driver.shot("layers-4-after-disappears-in")
    driver.click(*BACK)
    driver.wait_settled()
    assert driver.geometry()[3] == 656
    driver.shot("layers-5-back-on-staging")
    assert not near(driver.colour_at(200, 100), (0x1C, 0x1C, 0x1E), 6), "a pop-up came back with the screen"

    # Typing while the confirmation is up reaches no field.
    driver.click(*TITLE_FIELD)
    driver.key("End")
    driver.click(*DOWNLOADS_SWITCH)
    driver.wait_settled()
    driver.shot("layers-6-confirmation")
    driver.type("zz")
    driver.click(*CONFIRM_CANCEL)
    assert procs.wait_until(lambda: near(driver.colour_at(50, 568), BLUE, 20), timeout=20), driver.log()
    driver.click(*GET_LINK)
    patches = procs.wait_until(lambda: [r for r in driver.service.control("log") if r["method"] == "PATCH"],
                               timeout=15)
    assert patches, driver.log()
    assert json.loads(patches[0]["body"])["title"] == "layers"
