"""The real helper, headless on a private desktop session, watching a bounce
folder and uploading to the fake web service (KESTRELIX_UPLOAD_URL points at
it): settling, the file types, failures, a kill mid-upload, archive names and
the notification that follows each upload."""

import json
import os
import signal
import sys
import time
import urllib.request
import ssl
import xml.etree.ElementTree as ET

import dbus
import pytest

from harness import desktop, procs

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")
sys.path.insert(0, FAKES)
from testca import make_test_ca  # noqa: E402

MIDDOT = "\u00b7"
TOKEN = "tok-e2e-bounce"


class Service:
    """The fake web service on loopback with a throw-away CA."""

    def __init__(self, folder):
        self.folder = folder
        self.paths = make_test_ca(os.path.join(folder, "ca"))
        self.uploads = os.path.join(folder, "uploads")
        os.makedirs(self.uploads)
        self.runs = 0
        self.proc = None
        self.start(0)
        self.context = ssl.create_default_context(cafile=self.paths["ca"])

    def start(self, port):
        """Starts the service on port (0: any free one); a service started
        again comes back on its old port with an empty log."""
        self.runs += 1
        self.log_path = os.path.join(self.folder, "service-%d.log" % self.runs)
        self.proc = procs.start(["/usr/bin/python3", os.path.join(FAKES, "web_service", "service.py"),
                                 "--cert", self.paths["cert"], "--key", self.paths["key"], "--port", str(port),
                                 "--relay-port", "0", "--upload-dir", self.uploads], log_path=self.log_path)
        line = procs.wait_until(lambda: self._listening(), timeout=20)
        if not line:
            raise RuntimeError("fake service did not start: %s" % procs.read_log(self.log_path))
        self.port = int(line.split()[1])
        self.host = "127.0.0.1:%d" % self.port

    def _listening(self):
        for line in procs.read_log(self.log_path).splitlines():
            if line.startswith("listening "):
                return line
        return None

    def control(self, what, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("https://%s/_control/%s" % (self.host, what), data=data,
                                         method="POST" if data is not None else "GET")
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            return json.loads(answer.read())

    def script(self, method, path, status, answer, times=1, stall=False):
        self.control("script", {"method": method, "path": path, "status": status, "json": answer,
                                "times": times, "stall": stall})

    def requests(self, method, path):
        return [r for r in self.control("log") if r["method"] == method and r["path"] == path]

    def posts(self):
        return self.requests("POST", "/api/upload")

    def stop(self):
        procs.stop(self.proc)
        self.proc = None


@pytest.fixture(scope="module")
def helper_path():
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    path = desktop.built_helper(build)
    if not path:
        pytest.fail("the helper is not built")
    return path


def make_rig(helper_path, tmp_path, server_on_demand=False):
    """The helper's desktop and the fake service. With server_on_demand the
    notification server is only a service the session bus starts on its
    first call, as on desktops that have no server running at login."""
    session = desktop.Session()
    if server_on_demand:
        notifications = os.path.join(session.root, "notify.jsonl")
        session.start(activatable={
            "org.freedesktop.Notifications": desktop.fake_argv("fake_notifications.py", notifications)})
    else:
        session.start()
        notifications = session.start_fake("fake_notifications.py", "notify.jsonl")
    service = Service(str(tmp_path / "service"))
    root = os.path.join(session.home, "Music", "Tessane")
    os.makedirs(os.path.join(root, "Bounced"))
    os.makedirs(os.path.join(root, "Uploaded"))
    return Rig(session, service, notifications, root, helper_path)


@pytest.fixture
def rig(helper_path, tmp_path):
    rig = make_rig(helper_path, tmp_path)
    yield rig
    rig.stop()


@pytest.fixture
def on_demand_rig(helper_path, tmp_path):
    rig = make_rig(helper_path, tmp_path, server_on_demand=True)
    yield rig
    rig.stop()


class Rig:
    def __init__(self, session, service, notifications, root, helper_path):
        self.session, self.service, self.notifications = session, service, notifications
        self.root, self.helper_path = root, helper_path
        self.bounced = os.path.join(root, "Bounced")
        self.uploaded = os.path.join(root, "Uploaded")
        self.helper = None
        self.runs = 0

    def start_helper(self, copy_link=False, token=TOKEN):
        values = {"bounceFolder": self.root, "introSeen": "1",
                  "bounceCopyLink": "1" if copy_link else "0"}
        if token:
            values["listenLaterToken"] = token
        current = self.session.read_settings()
        current.update(values)
        self.session.write_settings(current)
        self.runs += 1
        env = {"SSL_CERT_FILE": self.service.paths["ca"], "KESTRELIX_SERVICE_HOST": self.service.host,
               "KESTRELIX_UPLOAD_URL": "https://%s/api/upload" % self.service.host}
        self.helper = self.session.spawn([self.helper_path], env=env, log_name="helper-%d.log" % self.runs)
        return self.helper

    def stop(self):
        self.stop_helper()
        self.service.stop()
        self.session.stop()

    def stop_helper(self, sig=signal.SIGTERM):
        if self.helper is not None:
            procs.stop(self.helper, timeout=5, first_signal=sig)
            self.helper = None

    def log(self):
        return procs.read_log(os.path.join(self.session.root, "helper-%d.log" % self.runs))

    def wait_started(self):
        return desktop.wait_started(os.path.join(self.session.root, "helper-%d.log" % self.runs))

    def state(self):
        path = os.path.join(self.session.env["XDG_CONFIG_HOME"], "QuillonAudio", "TessaneBounce.settings")
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError):
            return {}
        return {e.get("name"): e.get("val") for e in root.findall("VALUE")}

    def state_of(self, inode, field):
        return self.state().get("f%d.%s" % (inode, field))

    def notices(self):
        try:
            with open(self.notifications) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def write(self, name, size, seed=1):
        path = os.path.join(self.bounced, name)
        data = bytes(((i * 131 + seed) & 0xFF) for i in range(size))
        with open(path, "wb") as f:
            f.write(data)
        return path


def wav_bytes(frames):
    import struct
    data = bytes(((i * 7) & 0xFF) for i in range(frames * 4))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" + struct.pack("<I", len(data))
    return header + data


def sha256(data):
    import hashlib
    return hashlib.sha256(data).hexdigest()


@pytest.mark.parametrize("copy_link", [False, True])
def test_a_bounce_written_in_chunks_goes_out_once_it_settles(rig, copy_link):
    rig.start_helper(copy_link=copy_link)
    assert rig.wait_started(), rig.log()
    whole = wav_bytes(44100 * 3)
    chunks = [whole[i:i + len(whole) // 9 + 1] for i in range(0, len(whole), len(whole) // 9 + 1)]
    path = os.path.join(rig.bounced, "Final Mix.wav")
    with open(path, "wb") as f:
        for chunk in chunks:
            f.write(chunk)
            f.flush()
            assert rig.service.posts() == [], "a POST while the DAW was still writing"
            time.sleep(0.7)  # the DAW's pace: slower than a watcher tick, the whole write longer than the settle
    stopped = time.time()
    assert procs.wait_until(lambda: rig.service.posts(), timeout=15), rig.log()
    first = rig.service.posts()[0]["time"]
    assert first - stopped >= 2.0, "uploaded before the file had settled"

    archived = os.path.join(rig.uploaded, "Final Mix.wav")
    assert procs.wait_until(lambda: os.path.exists(archived), timeout=10), rig.log()
    assert not os.path.exists(path)
    assert procs.wait_until(lambda: rig.state().get("sentCount") == "1", timeout=5), rig.state()
    time.sleep(1.5)  # a second POST must not follow: uploads start on the watcher's 1 s tick
    posts = rig.service.posts()
    assert len(posts) == 1
    parts = posts[0]["parts"]
    assert [p["name"] for p in parts] == ["title", "expiry", "pin", "message", "burn", "download", "file"]
    values = {p["name"]: p.get("value") for p in parts}
    assert values["title"] == "Final Mix" and values["expiry"] == "7" and values["burn"] == ""
    assert parts[6]["filename"] == "Final Mix.wav" and parts[6]["content_type"] == "audio/wav"
    assert parts[6]["sha256"] == sha256(whole)
    with open(parts[6]["saved"], "rb") as f:
        assert f.read() == whole
    assert posts[0]["headers"]["Authorization"] == "Bearer " + TOKEN

    inode = os.stat(archived).st_ino
    assert rig.state_of(inode, "state") == "done"
    assert rig.state_of(inode, "link") == "https://%s/l/abcd1234" % rig.service.host
    assert rig.state()["sentCount"] == "1"
    state_path = os.path.join(rig.session.env["XDG_CONFIG_HOME"], "QuillonAudio", "TessaneBounce.settings")
    assert os.stat(state_path).st_mode & 0o777 == 0o600

    notice = desktop.wait_for_line(rig.notifications, lambda r: True)
    assert notice, rig.log()
    assert notice["summary"] == "Final Mix"
    if copy_link:
        assert notice["body"] == "sent " + MIDDOT + " link copied"
        assert procs.wait_until(lambda: rig.session.clipboard() == "https://%s/l/abcd1234" % rig.service.host,
                                timeout=5), rig.session.clipboard()
    else:
        assert notice["body"] == "sent " + MIDDOT + " 7 days"


def test_type_table(rig):
    sent = {"a.wav": "", "b.WAV": "", "c.aif": "", "d.aiff": "", "e.flac": "",
            "f.mp3": "mp3", "g.m4a": "aac", "h.aac": "aac"}
    for name in sent:
        rig.write(name, 5000)
    for name in ("i.txt", ".hidden.wav"):
        rig.write(name, 5000)
    open(os.path.join(rig.bounced, "zero.wav"), "wb").close()
    os.makedirs(os.path.join(rig.bounced, "sub.wav"))
    with open(os.path.join(rig.bounced, "sub.wav", "inner.wav"), "wb") as f:
        f.write(b"x" * 5000)
    os.mkfifo(os.path.join(rig.bounced, "pipe.wav"))
    outside = os.path.join(rig.root, "outside.wav")
    with open(outside, "wb") as f:
        f.write(b"y" * 5000)
    os.symlink(outside, os.path.join(rig.bounced, "link.wav"))

    rig.start_helper()
    assert procs.wait_until(lambda: len(os.listdir(rig.uploaded)) == len(sent), timeout=60), \
        (os.listdir(rig.uploaded), rig.log())
    assert procs.wait_until(lambda: rig.state().get("sentCount") == str(len(sent)), timeout=10), rig.state()
    assert procs.wait_until(lambda: len(rig.notices()) >= len(sent), timeout=10), rig.notices()
    time.sleep(2.0)  # no file that must stay may follow: one upload starts per 1 s tick
    names = sorted(p["parts"][6]["filename"] for p in rig.service.posts())
    assert names == sorted(sent)
    assert sorted(os.listdir(rig.uploaded)) == sorted(sent)
    assert sorted(os.listdir(rig.bounced)) == sorted(
        ["i.txt", ".hidden.wav", "zero.wav", "sub.wav", "pipe.wav", "link.wav"])
    bodies = {n["summary"]: n["body"] for n in rig.notices()}
    for name, lossy in sent.items():
        title = os.path.splitext(name)[0]
        expected = ("sent as an " + lossy if lossy else "sent") + " " + MIDDOT + " 7 days"
        assert bodies.get(title) == expected, (title, bodies)


def test_failures_retry_then_succeed_and_401_signs_out(rig):
    rig.service.script("POST", "/api/upload", 500, {"message": "busy"}, times=1)
    rig.write("retry.wav", 5000)
    rig.start_helper()
    assert procs.wait_until(lambda: len(rig.service.posts()) == 1, timeout=20), rig.log()
    # The first retry comes 10 s after the failure, not before.
    failed_at = rig.service.posts()[0]["time"]
    assert procs.wait_until(lambda: len(rig.service.posts()) == 2, timeout=20), rig.log()
    assert rig.service.posts()[1]["time"] - failed_at >= 9.5
    assert procs.wait_until(lambda: os.path.exists(os.path.join(rig.uploaded, "retry.wav")), timeout=10)

    # A 401: the token leaves the settings file and nothing more is sent.
    rig.service.script("POST", "/api/upload", 401, {}, times=1)
    rig.write("denied.wav", 5000)
    assert procs.wait_until(lambda: len(rig.service.posts()) == 3, timeout=20), rig.log()
    assert procs.wait_until(lambda: "listenLaterToken" not in rig.session.read_settings(), timeout=10), \
        rig.session.read_settings()
    # Nothing more, not even the retry a failure would get 10 s after it (on the next 1 s tick).
    time.sleep(max(0.0, rig.service.posts()[2]["time"] + 12.5 - time.time()))
    assert len(rig.service.posts()) == 3
    assert os.path.exists(os.path.join(rig.bounced, "denied.wav"))


def test_too_big_is_never_sent(rig):
    # One byte over the 500 MB limit, sparse: no such amount of disk is used.
    path = os.path.join(rig.bounced, "huge.wav")
    with open(path, "wb") as f:
        f.write(b"RIFF" * 1024)
        f.truncate(500 * 1048576 + 1)
    rig.write("small.wav", 4000)
    rig.start_helper()
    assert procs.wait_until(lambda: os.path.exists(os.path.join(rig.uploaded, "small.wav")), timeout=20), rig.log()
    inode = os.stat(path).st_ino
    assert procs.wait_until(lambda: rig.state_of(inode, "state") == "toobig", timeout=10), rig.state()
    small = os.stat(os.path.join(rig.uploaded, "small.wav")).st_ino
    assert procs.wait_until(lambda: rig.state_of(small, "state") == "done", timeout=5), rig.state()
    # Marked once: the folder's periodic rescans (every 3 s) leave it alone.
    state_path = os.path.join(rig.session.env["XDG_CONFIG_HOME"], "QuillonAudio", "TessaneBounce.settings")
    before = os.stat(state_path)
    time.sleep(8)
    after = os.stat(state_path)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns), rig.state()
    assert [p["parts"][6]["filename"] for p in rig.service.posts()] == ["small.wav"]
    assert os.path.exists(path)


@pytest.mark.parametrize("listed_late", [False, True])
def test_killed_mid_upload_is_archived_exactly_once(rig, listed_late):
    """The helper dies while its upload is on the wire; the next run looks the
    upload up instead of sending it again. A service still working on the file
    lists no link at the first look-up: it is asked again (20 s later), and
    still nothing is sent twice."""
    rig.service.script("POST", "/api/upload", 200, {}, times=1, stall=True)
    path = rig.write("stalled mix.wav", 8000)
    inode = os.stat(path).st_ino
    rig.start_helper()
    assert procs.wait_until(lambda: len(rig.service.posts()) == 1, timeout=20), rig.log()
    assert rig.state_of(inode, "state") == "uploading"
    rig.stop_helper(sig=signal.SIGKILL)
    received = rig.service.posts()[0]["time"]

    links = [{"title": "stalled mix", "createdAt": int(received * 1000), "url": "https://%s/l/kept" % rig.service.host}]
    if listed_late:
        rig.service.script("GET", "/api/links", 200, {"links": []}, times=1)
    rig.service.script("GET", "/api/links", 200, {"links": links}, times=0)
    rig.start_helper()
    archived = os.path.join(rig.uploaded, "stalled mix.wav")
    assert procs.wait_until(lambda: os.path.exists(archived), timeout=50 if listed_late else 20), rig.log()
    # The record is written just after the move.
    assert procs.wait_until(lambda: rig.state_of(inode, "state") == "done", timeout=5), rig.state()
    time.sleep(1.5)  # no further POST may follow: uploads start on the watcher's 1 s tick
    assert len(rig.service.requests("GET", "/api/links")) == (2 if listed_late else 1)
    assert len(rig.service.posts()) == 1
    assert sorted(os.listdir(rig.uploaded)) == ["stalled mix.wav"]
    assert os.listdir(rig.bounced) == []
    assert rig.state_of(inode, "state") == "done"
    assert rig.state()["sentCount"] == "1"
    assert rig.state_of(inode, "link") == "https://%s/l/kept" % rig.service.host


def test_killed_after_the_body_then_offline_sends_no_second_copy(rig):
    """The service took the whole file and the helper died before any answer.
    The next run finds the service unreachable and quits; the run after that
    asks the service (up again) and takes the link instead of sending again."""
    rig.service.script("POST", "/api/upload", 200, {}, times=1, stall=True)
    path = rig.write("offline mix.wav", 8000)
    inode = os.stat(path).st_ino
    rig.start_helper()
    assert procs.wait_until(lambda: len(rig.service.posts()) == 1, timeout=20), rig.log()
    received = rig.service.posts()[0]["time"]
    rig.stop_helper(sig=signal.SIGKILL)

    port = rig.service.port
    rig.service.stop()
    rig.start_helper()
    assert procs.wait_until(lambda: rig.state_of(inode, "state") == "retry", timeout=20), (rig.state(), rig.log())
    rig.stop_helper()
    assert os.path.exists(path)

    rig.service.start(port)
    links = [{"title": "offline mix", "createdAt": int(received * 1000),
              "url": "https://%s/l/offline" % rig.service.host}]
    rig.service.script("GET", "/api/links", 200, {"links": links}, times=0)
    rig.start_helper()
    archived = os.path.join(rig.uploaded, "offline mix.wav")
    assert procs.wait_until(lambda: os.path.exists(archived), timeout=20), (rig.service.posts(), rig.log())
    assert procs.wait_until(lambda: rig.state_of(inode, "state") == "done", timeout=5), rig.state()
    time.sleep(1.5)  # no POST may follow: uploads start on the watcher's 1 s tick
    assert rig.service.requests("GET", "/api/links"), "the file was not looked up"
    assert rig.service.posts() == [], "a second copy went out"
    assert rig.state_of(inode, "link") == "https://%s/l/offline" % rig.service.host
    assert rig.state()["sentCount"] == "1"


def test_archive_names_with_shell_characters(rig):
    odd = "it's \"my\" $(touch pwned) `x` \u00e9t\u00e9 mix.wav"
    with open(os.path.join(rig.uploaded, "mix.wav"), "wb") as f:
        f.write(b"old")
    with open(os.path.join(rig.uploaded, "mix (2).wav"), "wb") as f:
        f.write(b"old2")
    rig.write("mix.wav", 5000)
    rig.write(odd, 5000, seed=3)
    rig.start_helper()
    target = os.path.join(rig.uploaded, "mix (3).wav")
    assert procs.wait_until(lambda: os.path.exists(target) and os.path.exists(os.path.join(rig.uploaded, odd)),
                            timeout=30), (os.listdir(rig.uploaded), rig.log())
    with open(os.path.join(rig.uploaded, "mix.wav"), "rb") as f:
        assert f.read() == b"old"
    names = sorted(p["parts"][6]["filename"] for p in rig.service.posts())
    # The quote cannot end the part header's quoted name: it travels as %22.
    assert names == sorted(["mix.wav", odd.replace('"', "%22")])
    for folder in (rig.root, rig.session.home, HERE, os.getcwd()):
        assert not os.path.exists(os.path.join(folder, "pwned"))


def test_a_notification_server_started_on_demand_shows_the_notice(on_demand_rig):
    rig = on_demand_rig
    bus = dbus.bus.BusConnection(rig.session.env["DBUS_SESSION_BUS_ADDRESS"])
    server = "org.freedesktop.Notifications"
    try:
        rig.start_helper()
        assert rig.wait_started(), rig.log()
        assert not bus.name_has_owner(server), "nothing but the bus can start the server"
        with open(os.path.join(rig.bounced, "Night Mix.wav"), "wb") as f:
            f.write(wav_bytes(44100))
        archived = os.path.join(rig.uploaded, "Night Mix.wav")
        assert procs.wait_until(lambda: os.path.exists(archived), timeout=30), rig.log()

        notice = desktop.wait_for_line(rig.notifications, lambda r: True, timeout=15)
        assert notice, rig.log()
        assert notice["summary"] == "Night Mix"
        assert notice["body"] == "sent " + MIDDOT + " 7 days"
        assert notice["actions"] == ["default", "open in studio", "copy", "copy link"]

        # Its actions reach the helper: "copy link" fills the clipboard.
        fake = bus.get_object(server, "/org/freedesktop/Notifications")
        fake.Invoke(dbus.UInt32(notice["id"]), "copy", dbus_interface="org.tessane.FakeNotifications")
        link = "https://%s/l/abcd1234" % rig.service.host
        assert procs.wait_until(lambda: rig.session.clipboard() == link, timeout=5), rig.session.clipboard()
    finally:
        bus.close()
