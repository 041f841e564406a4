"""Bounce notifications on a private session bus: what the helper sends to the
notification server, and what its two actions do when clicked."""

import glob
import json
import os
import subprocess
import time

import dbus
import pytest

from harness import desktop, procs

MIDDOT = "\u00b7"


@pytest.fixture
def session():
    s = desktop.Session().start()
    yield s
    s.stop()


@pytest.fixture(scope="module")
def probe():
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    path = os.path.join(build, "tests", "e2e", "probes", "tessane_notify_probe")
    if not os.path.exists(path):
        pytest.fail("tessane_notify_probe is not built")
    return path


def post(session, probe, link, token="tok-1", title="final mix", body="sent " + MIDDOT + " 7 days", times=1):
    # The studio request goes to a closed loopback port, so the helper falls
    # back to the plain edit address, which the fake xdg-open records.
    session.write_settings({"listenLaterToken": "account-token-1"})
    proc = session.spawn([probe, title, body, link, token, str(times)], env={"KESTRELIX_SERVICE_HOST": "127.0.0.1:9"},
                         log_name="probe.log")
    return proc


def invoke(session, nid, action):
    bus = dbus.bus.BusConnection(session.env["DBUS_SESSION_BUS_ADDRESS"])
    server = bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    server.Invoke(dbus.UInt32(nid), action, dbus_interface="org.tessane.FakeNotifications")
    bus.close()


def test_notify_arguments_and_actions(session, probe):
    log = session.start_fake("fake_notifications.py", "notify.jsonl")
    link = "https://listen.example/l/abc"
    proc = post(session, probe, link)
    record = desktop.wait_for_line(log, lambda r: True)
    assert record, procs.read_log(os.path.join(session.root, "probe.log"))

    assert record["app_name"] == "Tessane Helper"
    assert record["summary"] == "final mix"
    assert record["body"] == "sent " + MIDDOT + " 7 days"
    assert record["actions"] == ["default", "open in studio", "copy", "copy link"]
    assert record["hints"].get("category") == "transfer.complete"
    assert link not in json.dumps(record), "the link itself is never shown"

    invoke(session, record["id"], "copy")
    assert procs.wait_until(lambda: session.clipboard() == link, timeout=5), session.clipboard()
    assert session.browser_calls() == [], "copy link opens nothing"

    invoke(session, record["id"], "default")
    opened = procs.wait_until(session.browser_calls, timeout=8)
    assert opened, procs.read_log(os.path.join(session.root, "probe.log"))
    assert [call["argv"] for call in opened] == [["https://127.0.0.1:9/studio#edit=tok-1"]]
    assert procs.stop(proc) == 0

    # Its log names the notification by the server's number, never by link or token.
    output = procs.read_log(os.path.join(session.root, "probe.log"))
    assert "[tessane] notification posted id=%d" % record["id"] in output
    assert "tok-1" not in output and link not in output


def test_same_token_replaces_and_markup_is_escaped(session, probe):
    log = session.start_fake("fake_notifications.py", "notify.jsonl", "--markup")
    proc = post(session, probe, "https://listen.example/l/1", token="same", body="a <b> & c", times=2)
    first = desktop.wait_for_line(log, lambda r: r["replaces_id"] == 0)
    assert first and first["body"] == "a &lt;b&gt; &amp; c"
    second = desktop.wait_for_line(log, lambda r: r["replaces_id"] != 0)
    assert second and second["replaces_id"] == first["id"], "the same link's notification is replaced"
    procs.stop(proc)


@pytest.mark.parametrize("link", [
    "https://listen.example/$(touch${IFS}/tmp/kx-pwned)",
    "https://listen.example/\"; touch /tmp/kx-pwned; \"",
    "https://listen.example/`touch /tmp/kx-pwned`",
])
def test_hostile_links_run_nothing(session, probe, link):
    marker = "/tmp/kx-pwned"
    if os.path.exists(marker):
        os.unlink(marker)
    log = session.start_fake("fake_notifications.py", "notify.jsonl")
    proc = post(session, probe, link, token="$(touch /tmp/kx-pwned)")
    record = desktop.wait_for_line(log, lambda r: True)
    assert record
    invoke(session, record["id"], "copy")
    assert procs.wait_until(lambda: session.clipboard() == link, timeout=5)
    invoke(session, record["id"], "default")
    out = os.path.join(session.root, "probe.log")
    assert procs.wait_until(lambda: "open-studio" in procs.read_log(out), timeout=5), procs.read_log(out)
    # From the click on: a command that must not run needs a window to show in (the studio may open nothing).
    time.sleep(0.5)
    for call in session.browser_calls():
        assert "$(" not in call["url"] and "`" not in call["url"] and '"' not in call["url"], call
    assert not os.path.exists(marker)
    procs.stop(proc)


def test_no_server_means_no_error_and_no_block(session, probe):
    proc = post(session, probe, "https://listen.example/l/x")
    out = os.path.join(session.root, "probe.log")
    assert procs.wait_until(lambda: "posted" in procs.read_log(out), timeout=5)
    time.sleep(0.5)  # an exit or a hang that must not come needs a window to show in
    assert proc.poll() is None, "still running"
    assert procs.stop(proc) == 0
    assert "rror" not in procs.read_log(out)


def test_real_notification_daemon(session, probe):
    dunst = session.spawn(["dunst"], log_name="dunst.log")
    bus = dbus.bus.BusConnection(session.env["DBUS_SESSION_BUS_ADDRESS"])
    assert procs.wait_until(lambda: bus.name_has_owner("org.freedesktop.Notifications"), timeout=10), \
        procs.read_log(os.path.join(session.root, "dunst.log"))
    bus.close()

    proc = post(session, probe, "https://listen.example/l/d", title="dunst mix")
    count = lambda: session.run(["dunstctl", "count", "displayed"]).stdout.strip()  # noqa: E731
    waiting = lambda: session.run(["dunstctl", "count", "waiting"]).stdout.strip()  # noqa: E731
    assert procs.wait_until(lambda: count() == b"1" or waiting() == b"1", timeout=10)
    session.run(["dunstctl", "close-all"])
    history = json.loads(session.run(["dunstctl", "history"]).stdout)
    summaries = [n["summary"]["data"] for n in history["data"][0]]
    assert "dunst mix" in summaries
    procs.stop(proc)
    procs.stop(dunst)
