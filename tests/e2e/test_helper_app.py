"""The helper as a desktop application under Xvfb with a private session bus:
its tray item and menu, its single instance, its quit on SIGTERM, and the
diagnostic switches that support and tests rely on."""

import os
import pwd
import re
import shutil
import signal
import socket
import struct
import time

import dbus
import pytest

from harness import desktop, procs


@pytest.fixture(scope="module")
def helper():
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    path = desktop.built_helper(build)
    if path is None:
        pytest.fail("the helper is not built")
    return path


@pytest.fixture
def session():
    s = desktop.Session().start()
    yield s
    s.stop()


def log_of(session, name):
    return procs.read_log(os.path.join(session.root, name))


def visible(session):
    return bool(session.visible_windows())


# ---------------------------------------------------------------- tray item

def item_proxy(session, log):
    record = desktop.wait_for_line(log, lambda r: True, timeout=10)
    assert record, "the helper registered no tray item"
    bus = dbus.bus.BusConnection(session.env["DBUS_SESSION_BUS_ADDRESS"])
    return bus, record["service"]


def menu_labels(bus, service):
    menu = bus.get_object(service, "/MenuBar")
    _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
    items = []
    for child in layout[2]:
        item_id, props = int(child[0]), child[1]
        items.append((item_id, str(props.get("type", "")), str(props.get("label", ""))))
    return items


def test_tray_item_menu_activate_and_quit(session, helper):
    log = session.start_fake("fake_sni_watcher.py", "watcher.jsonl")
    session.write_settings({"introSeen": "1"})
    proc = session.spawn([helper], log_name="helper.log")
    bus, service = item_proxy(session, log)

    item = bus.get_object(service, "/StatusNotifierItem")
    props = item.GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE)
    assert str(props["Menu"]) == "/MenuBar"
    assert str(props["ToolTip"][3]) == "Tessane - quick listen link"
    width, height, pixels = props["IconPixmap"][0]
    assert (int(width), int(height), len(pixels)) == (48, 48, 48 * 48 * 4)

    assert menu_labels(bus, service) == [
        (1, "", "Open Tessane"), (2, "", "Bounce Folder Settings"), (3, "", "Open Studio in Browser"),
        (4, "separator", ""), (5, "", "Quit Tessane Helper")]

    # No folder yet: the introduction's second page is open; activating the
    # item closes the panel, activating it again opens it.
    assert procs.wait_until(lambda: visible(session), timeout=10), log_of(session, "helper.log")
    item.Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
    assert procs.wait_until(lambda: not visible(session), timeout=5)
    item.Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
    assert procs.wait_until(lambda: visible(session), timeout=5)

    menu = bus.get_object(service, "/MenuBar")
    menu.Event(5, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
               dbus_interface="com.canonical.dbusmenu")
    assert proc.wait(timeout=5) == 0
    bus.close()


def test_tray_menu_items_act(session, helper):
    log = session.start_fake("fake_sni_watcher.py", "watcher.jsonl")
    folder = os.path.join(session.home, "Music", "Tessane")
    for sub in ("Bounced", "Uploaded"):
        os.makedirs(os.path.join(folder, sub))
    # Signed in, a folder set: the helper starts in the tray with no window.
    session.write_settings({"introSeen": "1", "bounceFolder": folder, "listenLaterToken": "account-token"})
    proc = session.spawn([helper], env={"KESTRELIX_SERVICE_HOST": "127.0.0.1:9"}, log_name="helper.log")
    bus, service = item_proxy(session, log)
    assert desktop.wait_started(os.path.join(session.root, "helper.log")), log_of(session, "helper.log")
    time.sleep(0.3)  # a window that must not appear: the map it would have asked for has reached X by now
    assert not visible(session)
    menu = bus.get_object(service, "/MenuBar")

    def click(item_id):
        menu.Event(item_id, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")

    click(3)  # the studio itself, through the fake browser
    opened = procs.wait_until(session.browser_calls, timeout=8)
    assert [c["argv"] for c in opened] == [["https://127.0.0.1:9/studio"]], opened
    assert not visible(session)

    click(2)  # the settings screen, in the panel
    assert procs.wait_until(lambda: visible(session), timeout=5)
    click(1)  # already open: stays open
    time.sleep(0.3)  # a hide that must not happen needs a window to show in
    assert visible(session)
    click(4)  # the separator does nothing
    time.sleep(0.3)  # likewise: nothing must happen
    assert proc.poll() is None and visible(session)
    procs.stop(proc)
    bus.close()


# ---------------------------------------------------------- single instance

def test_second_start_shows_the_first_and_ends(session, helper):
    log = session.start_fake("fake_sni_watcher.py", "watcher.jsonl")
    session.write_settings({"introSeen": "1"})
    first = session.spawn([helper], log_name="first.log")
    bus, service = item_proxy(session, log)
    assert procs.wait_until(lambda: visible(session), timeout=10)
    bus.get_object(service, "/StatusNotifierItem").Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
    assert procs.wait_until(lambda: not visible(session), timeout=5)

    started = time.monotonic()
    second = session.run([helper], timeout=10)
    assert second.returncode == 0
    assert time.monotonic() - started < 2.0
    assert procs.wait_until(lambda: visible(session), timeout=3), "the first helper shows its panel"
    assert first.poll() is None

    # After a crash the socket is left behind, and the next start still works.
    procs.stop(first, first_signal=signal.SIGKILL)
    assert os.path.exists(os.path.join(session.runtime, "tessane-helper.sock"))
    again = session.spawn([helper], log_name="again.log")
    assert desktop.wait_started(os.path.join(session.root, "again.log")), log_of(session, "again.log")
    assert again.poll() is None, log_of(session, "again.log")
    assert session.run([helper], timeout=10).returncode == 0
    assert again.poll() is None
    procs.stop(again)
    bus.close()


def test_namespaces_run_side_by_side(session, helper):
    one = session.spawn([helper], env={"KESTRELIX_SETTINGS_NS": "one"}, log_name="one.log")
    two = session.spawn([helper], env={"KESTRELIX_SETTINGS_NS": "two"}, log_name="two.log")
    for name in ("one.log", "two.log"):
        assert desktop.wait_started(os.path.join(session.root, name)), log_of(session, name)
    assert one.poll() is None and two.poll() is None
    assert procs.stop(one) == 0 and procs.stop(two) == 0


def test_one_helper_per_namespace(session, helper):
    session.write_settings({"introSeen": "1"}, ns="one")
    env = {"KESTRELIX_SETTINGS_NS": "one"}
    first = session.spawn([helper], env=env, log_name="first.log")
    assert desktop.wait_started(os.path.join(session.root, "first.log")), log_of(session, "first.log")
    assert procs.wait_until(lambda: visible(session), timeout=10)
    window = session.visible_windows()[0]
    session.run(["xdotool", "windowactivate", "--sync", window])
    session.run(["xdotool", "key", "--window", window, "ctrl+w"])
    assert procs.wait_until(lambda: not visible(session), timeout=5)

    second = session.run([helper], env=env, timeout=10)
    assert second.returncode == 0
    assert procs.wait_until(lambda: visible(session), timeout=3), "the first helper shows its panel"
    assert first.poll() is None
    assert procs.stop(first) == 0


def make_bounce_folder(path):
    for sub in ("Bounced", "Uploaded"):
        os.makedirs(os.path.join(path, sub))


# An adopt beside a running helper of the same settings must not run a watcher
# of its own on them: the running helper takes the folder, or, when it cannot
# answer, nothing changes and the run says why.
@pytest.mark.parametrize("ns", [None, "one"], ids=["default", "namespace"])
@pytest.mark.parametrize("running", ["answering", "stopped"])
def test_adopt_beside_a_running_helper(session, helper, ns, running):
    env = {"KESTRELIX_SETTINGS_NS": ns} if ns else {}
    old = os.path.join(session.home, "Music", "Tessane")
    make_bounce_folder(old)
    session.write_settings({"introSeen": "1", "bounceFolder": old}, ns=ns)
    first = session.spawn([helper], env=env, log_name="first.log")
    assert desktop.wait_started(os.path.join(session.root, "first.log")), log_of(session, "first.log")

    new = os.path.join(session.home, "Elsewhere")
    if running == "stopped":
        os.kill(first.pid, signal.SIGSTOP)
    try:
        result = session.run([helper], env=dict(env, KX_HELPER_ADOPT=new), timeout=30)
    finally:
        if running == "stopped":
            os.kill(first.pid, signal.SIGCONT)
    out, err = result.stdout.decode(), result.stderr.decode()

    assert "finder-offer" not in err, "the adopt ran a helper of its own"
    if running == "answering":
        assert result.returncode == 0, err
        assert out == "adopt: root=%s bounced=1 uploaded=1 watching=1\n" % new
        assert procs.wait_until(lambda: "finder-offer: %s\n" % new in log_of(session, "first.log"), timeout=5)
        assert session.read_settings(ns).get("bounceFolder") == new
    else:
        assert result.returncode != 0 and out == ""
        assert "another Tessane Helper is running" in err, err
        assert session.read_settings(ns).get("bounceFolder") == old
        assert not os.path.exists(new)
    assert first.poll() is None
    assert procs.stop(first) == 0


@pytest.mark.parametrize("value", ["", "../escape", ".hidden", "a/b", "x y"])
def test_bad_namespace_is_refused(session, helper, value):
    result = session.run([helper], env={"KESTRELIX_SETTINGS_NS": value}, timeout=10)
    assert result.returncode == 2
    assert b"KESTRELIX_SETTINGS_NS" in result.stderr
    assert not os.path.exists(os.path.join(session.env["XDG_CONFIG_HOME"], "QuillonAudio-" + value))


# ------------------------------------------------------------------- quitting

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP])
def test_session_end_keeps_the_moved_window_position(session, helper, sig):
    session.write_settings({"introSeen": "1"})
    proc = session.spawn([helper], log_name="helper.log")
    assert procs.wait_until(lambda: visible(session), timeout=10), log_of(session, "helper.log")
    window = session.visible_windows()[0]
    session.run(["xdotool", "windowmove", "--sync", window, "300", "200"])
    time.sleep(0.5)  # the helper learns the move from its X queue; nothing it shows tells when it has
    assert procs.stop(proc, first_signal=sig) == 0
    values = session.read_settings()
    assert (values.get("helperWinX"), values.get("helperWinY")) == ("300", "200"), values


def test_ctrl_w_hides_and_the_position_comes_back(session, helper):
    session.write_settings({"introSeen": "1", "helperWinX": "-5000", "helperWinY": "300"})
    proc = session.spawn([helper], log_name="helper.log")
    assert procs.wait_until(lambda: visible(session), timeout=10)
    window = session.visible_windows()[0]
    geometry = session.run(["xdotool", "getwindowgeometry", window]).stdout.decode()
    assert "Position: 6,300" in geometry, geometry  # kept on the nearest display
    session.run(["xdotool", "windowactivate", "--sync", window])
    session.run(["xdotool", "key", "--window", window, "ctrl+w"])
    assert procs.wait_until(lambda: not visible(session), timeout=5)
    assert proc.poll() is None
    procs.stop(proc)


# ---------------------------------------------------------------- autostart

def installed_copy(helper, folder):
    """The helper as the install script lays it out: bin/tessane-helper."""
    binary = folder / "bin"
    binary.mkdir(parents=True)
    copy = binary / "tessane-helper"
    copy.write_bytes(open(helper, "rb").read())
    copy.chmod(0o755)
    return copy


def test_autostart_once_for_an_installed_helper(session, helper, tmp_path):
    autostart = os.path.join(session.env["XDG_CONFIG_HOME"], "autostart", "tessane-helper.desktop")
    session.write_settings({"introSeen": "1"})

    proc = session.spawn([helper], log_name="build.log")
    assert desktop.wait_started(os.path.join(session.root, "build.log")), log_of(session, "build.log")
    procs.stop(proc)
    assert not os.path.exists(autostart), "a build-tree helper never registers"
    assert session.read_settings().get("helperLoginItemDone2") is None

    copy = installed_copy(helper, tmp_path / "my $HOME")
    proc = session.spawn([str(copy)], log_name="installed.log")
    assert procs.wait_until(lambda: os.path.exists(autostart), timeout=10)
    procs.stop(proc)
    with open(autostart) as f:
        entry = f.read()
    assert '\nExec="%s"\n' % str(copy).replace("$", "\\\\$") in entry, entry
    assert session.read_settings().get("helperLoginItemDone2") == "1"

    # The user's own entry (here: turned off) is never replaced.
    with open(autostart, "w") as f:
        f.write("[Desktop Entry]\nHidden=true\n")
    session.write_settings({"introSeen": "1"})
    proc = session.spawn([str(copy)], log_name="again.log")
    assert desktop.wait_started(os.path.join(session.root, "again.log")), log_of(session, "again.log")
    procs.stop(proc)
    with open(autostart) as f:
        assert f.read() == "[Desktop Entry]\nHidden=true\n"


# ------------------------------------------------------------------ switches

def test_traymenu_switch(session, helper):
    result = session.run([helper], env={"KX_HELPER_TRAYMENU": "1"})
    assert result.returncode == 0
    lines = result.stdout.decode().splitlines()
    assert re.match(r"class=\S+ font=.+@[0-9.]+ items=5$", lines[0]), lines[0]
    assert [re.match(r"  \[(\d+)\] ", line).group(1) for line in lines[1:]] == ["1", "2", "3", "0", "5"]
    assert lines[4] == "  [0] (separator)"
    assert lines[5] == "  [5] Quit Tessane Helper"


@pytest.mark.parametrize("form", ["plain", "double", "single", "music"])
def test_adopt_switch(session, helper, form):
    folder = os.path.join(session.home, "Bounce Here")
    value = {"plain": folder, "double": '"%s"' % folder, "single": "'%s'" % folder, "music": "music"}[form]
    expected = os.path.join(session.home, "Music", "Tessane") if form == "music" else folder
    result = session.run([helper], env={"KX_HELPER_ADOPT": value})
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode() == "adopt: root=%s bounced=1 uploaded=1 watching=1\n" % expected
    assert "finder-offer: %s\n" % expected in result.stderr.decode()
    # The folder and nothing else: no position of a window never shown.
    assert session.read_settings() == {"bounceFolder": expected}


def test_finder_setup_switch(session, helper):
    folder = os.path.join(session.home, "Mixes 100%")
    env = {"KX_HELPER_FINDER_SETUP": '"%s"' % folder}
    first = session.run([helper], env=env)
    assert first.stdout.decode() == "finder-setup: sidebar=1 icon=1 path=%s\n" % folder
    second = session.run([helper], env=env)
    assert second.stdout.decode() == "finder-setup: sidebar=0 icon=1 path=%s\n" % folder
    bookmarks = os.path.join(session.env["XDG_CONFIG_HOME"], "gtk-3.0", "bookmarks")
    with open(bookmarks) as f:
        assert f.read() == "file://%s\n" % folder.replace(" ", "%20").replace("%2", "%252", 0).replace(
            "100%", "100%25")
    with open(os.path.join(folder, ".directory")) as f:
        icon = f.read()
    assert icon.startswith("[Desktop Entry]\nIcon=/") and icon.endswith("tessane-folder.png\n")
    assert os.path.isdir(os.path.join(folder, "Bounced")) and os.path.isdir(os.path.join(folder, "Uploaded"))


def test_finder_setup_without_icon_file(session, helper, tmp_path):
    # A copy of the helper without its icon beside it cannot give the folder one.
    lonely = tmp_path / "bin"
    lonely.mkdir()
    copy = lonely / "tessane-helper"
    copy.write_bytes(open(helper, "rb").read())
    copy.chmod(0o755)
    folder = os.path.join(session.home, "NoIcon")
    result = session.run([str(copy)], env={"KX_HELPER_FINDER_SETUP": folder})
    assert result.stdout.decode() == "finder-setup: sidebar=1 icon=0 path=%s\n" % folder
    assert not os.path.exists(os.path.join(folder, ".directory"))


# ------------------------------------------------------- the user's own files

def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def finder_setup_line(sidebar, icon, folder):
    return "finder-setup: sidebar=%d icon=%d path=%s\n" % (sidebar, icon, folder)


# A synced or shared folder's .directory may be a link to a file elsewhere:
# the set-up never writes through it.
@pytest.mark.parametrize("form", ["absolute", "relative"])
def test_finder_setup_never_writes_through_a_directory_link(session, helper, form):
    folder = os.path.join(session.home, "Synced", "Tessane")
    os.makedirs(folder)
    theirs = os.path.join(session.home, "Shared", "look.directory")
    os.makedirs(os.path.dirname(theirs))
    write_bytes(theirs, b"[Desktop Entry]\nIcon=/their/own.png\n")
    target = theirs if form == "absolute" else "../../Shared/look.directory"
    link = os.path.join(folder, ".directory")
    os.symlink(target, link)

    result = session.run([helper], env={"KX_HELPER_FINDER_SETUP": folder})
    assert read_bytes(theirs) == b"[Desktop Entry]\nIcon=/their/own.png\n"
    assert os.readlink(link) == target
    assert sorted(os.listdir(os.path.dirname(theirs))) == ["look.directory"]
    # The link is left as it is, so the folder gets no .directory icon.
    assert result.stdout.decode() == finder_setup_line(1, 0, folder), result.stderr


def test_finder_setup_changes_only_the_icon_line(session, helper):
    folder = os.path.join(session.home, "Tessane")
    os.makedirs(folder)
    icon = os.path.join(os.path.dirname(os.path.realpath(helper)), "tessane-folder.png")
    # A BOM, CR LF line ends and Latin-1 text (not valid UTF-8).
    before = (b"\xef\xbb\xbf# Caf\xe9 mixes\r\n[Desktop Entry]\r\nName=Caf\xe9\r\nIcon=/old.png\r\n"
              b"[Dolphin]\r\nViewMode=1\r\n")
    write_bytes(os.path.join(folder, ".directory"), before)

    result = session.run([helper], env={"KX_HELPER_FINDER_SETUP": folder})
    assert result.stdout.decode() == finder_setup_line(1, 1, folder), result.stderr
    assert read_bytes(os.path.join(folder, ".directory")) == before.replace(b"Icon=/old.png",
                                                                             b"Icon=" + icon.encode())


def hand_to_user(session, user):
    """The session's home and runtime folders for an ordinary user; its
    display and bus let any local user in."""
    os.chmod(session.root, 0o755)
    for top in (session.home, session.runtime):
        for where, folders, files in os.walk(top):
            for name in [where] + [os.path.join(where, n) for n in folders + files]:
                os.lchown(name, user.pw_uid, user.pw_gid)


# A bookmarks file that root left (a file manager run under sudo) is one the
# user cannot read, in a folder of the user's where it could be replaced: the
# set-up run by the user keeps it.
def test_finder_setup_keeps_a_bookmarks_file_it_cannot_read(session, helper):
    if os.geteuid() != 0:
        pytest.skip("making a file its user cannot read needs root")
    user = pwd.getpwnam("nobody")
    # The helper and its icon where that user can reach them.
    app = os.path.join(session.root, "app")
    os.makedirs(app)
    copy = os.path.join(app, "Tessane Helper")
    shutil.copy2(helper, copy)
    shutil.copy2(os.path.join(os.path.dirname(os.path.realpath(helper)), "tessane-folder.png"), app)
    folder = os.path.join(session.home, "Tessane")
    gtk = os.path.join(session.env["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(gtk)
    hand_to_user(session, user)
    bookmarks = os.path.join(gtk, "bookmarks")
    kept = b"file:///srv/projects Projects\nfile:///srv/stems\n"
    write_bytes(bookmarks, kept)
    os.chmod(bookmarks, 0o600)
    inode = os.stat(bookmarks).st_ino

    result = session.run(["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups",
                          copy], env={"KX_HELPER_FINDER_SETUP": folder})
    info = os.stat(bookmarks)
    assert (info.st_ino, info.st_uid, info.st_mode & 0o7777) == (inode, 0, 0o600), "the file was replaced"
    assert read_bytes(bookmarks) == kept
    assert sorted(os.listdir(gtk)) == ["bookmarks"]
    assert result.stdout.decode() == finder_setup_line(0, 1, folder), result.stderr


# The diagnostic runs write nothing to the shared settings: not even the
# position of a window they never showed.
@pytest.mark.parametrize("switch", ["finder-setup", "tray-menu"])
@pytest.mark.parametrize("stored", [False, True], ids=["no-settings", "settings"])
def test_diagnostic_switches_leave_the_settings_alone(session, helper, switch, stored):
    env = ({"KX_HELPER_FINDER_SETUP": os.path.join(session.home, "Mixes")} if switch == "finder-setup"
           else {"KX_HELPER_TRAYMENU": "1"})
    path = session.settings_file()
    if stored:
        session.write_settings({"introSeen": "1", "helperWinX": "40", "helperWinY": "30"})
        before = read_bytes(path)
    result = session.run([helper], env=env)
    assert result.returncode == 0, result.stderr
    if stored:
        assert read_bytes(path) == before
    else:
        assert not os.path.exists(path)


@pytest.mark.parametrize("settings,forced,expected", [
    ({}, False, "intro: FIRST RUN - beat one"),
    ({"introSeen": "1"}, False, "intro: no bounce folder - beat two only"),
    ({"introSeen": "1"}, True, "intro: FIRST RUN - beat one"),
    ({"introSeen": "1", "bounceFolder": "@folder@"}, False,
     "intro: seen, and a folder exists - staying in the menu bar"),
])
def test_intro_lines(session, helper, settings, forced, expected):
    folder = os.path.join(session.home, "Music", "Tessane")
    for sub in ("Bounced", "Uploaded"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    session.write_settings({k: v.replace("@folder@", folder) for k, v in settings.items()})
    env = {"KX_HELPER_INTRO": "1"} if forced else {}
    proc = session.spawn([helper], env=env, log_name="helper.log")
    assert procs.wait_until(lambda: expected in log_of(session, "helper.log"), timeout=10), \
        log_of(session, "helper.log")
    shows = "menu bar" not in expected
    assert procs.wait_until(lambda: visible(session) == shows, timeout=5)
    if shows:
        geometry = session.run(["xdotool", "getwindowgeometry", session.visible_windows()[0]]).stdout.decode()
        height = 456 if "beat one" in expected else 388
        assert "Geometry: 388x%d" % height in geometry, geometry
    assert procs.stop(proc) == 0


def quiet(path, span=0.3, timeout=3.0):
    """Until the file at path has not grown for span seconds (bounded)."""
    last = [os.path.getsize(path), time.monotonic()]

    def still():
        size = os.path.getsize(path)
        if size != last[0]:
            last[:] = [size, time.monotonic()]
        return time.monotonic() - last[1] >= span
    procs.wait_until(still, timeout=timeout)


def test_trace_switch(session, helper):
    trace = os.path.join(session.root, "trace.txt")
    with open(trace, "w") as f:
        f.write("old\n")
    proc = session.spawn([helper], env={"KX_HELPER_TRACE": trace}, log_name="helper.log")
    assert procs.wait_until(lambda: visible(session), timeout=10)

    # Start-up itself may stall; only what follows the blocking peer counts:
    # start once start-up is over and its stalls are written.
    assert desktop.wait_started(os.path.join(session.root, "helper.log")), log_of(session, "helper.log")
    quiet(trace)
    before = os.path.getsize(trace)
    # A start that connects and says nothing holds the message thread for
    # its 200 ms answer limit: the watchdog sees it.
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.connect(os.path.join(session.runtime, "tessane-helper.sock"))

    def stall_line():
        with open(trace, "rb") as f:
            f.seek(before)
            return re.search(rb"!! message thread stalled (\d+\.\d)ms", f.read())
    # The line is written once the message thread answers again, after the block.
    found = procs.wait_until(stall_line, timeout=5)
    peer.close()
    assert procs.stop(proc) == 0
    assert found
    # The watchdog posts every 100 ms or so, so it sees between half and all
    # of a 200 ms block, never more than the block and its own wake-up.
    assert 95.0 <= float(found.group(1)) <= 600.0, found.group(0)

    with open(trace, "rb") as f:
        lines = f.read().split(b"\r\n")
    assert lines[0] == b"ms      thread   event"
    assert re.match(rb"^ {0,7}\d+\.\d  MSG     initialise$", lines[1]), lines[1]
    assert os.stat(trace).st_mode & 0o777 == 0o600


def test_trace_never_follows_a_link(session, helper, tmp_path):
    target = tmp_path / "precious"
    target.write_text("keep")
    link = os.path.join(session.root, "trace-link")
    os.symlink(str(target), link)
    proc = session.spawn([helper], env={"KX_HELPER_TRACE": link}, log_name="helper.log")
    assert desktop.wait_started(os.path.join(session.root, "helper.log")), log_of(session, "helper.log")
    assert procs.stop(proc) == 0
    assert target.read_text() == "keep"
    assert os.path.islink(link)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def test_snapshot_switch(session, helper):
    png = os.path.join(session.root, "panel.png")
    folder = os.path.join(session.home, "Music", "Tessane")
    os.makedirs(os.path.join(folder, "Bounced"))
    os.makedirs(os.path.join(folder, "Uploaded"))
    with open(os.path.join(folder, "Bounced", "mix.wav"), "wb") as f:
        f.write(b"RIFF" + b"\0" * 4096)
    session.write_settings({"introSeen": "1", "bounceFolder": folder, "listenLaterToken": "tok"})
    result = session.run([helper], env={"KESTRELIX_HELPER_SNAPSHOT": png})
    assert result.returncode == 0, result.stderr
    # Signed in with nothing staged: the idle screen, 352 high.
    assert png_size(png) == (776, 704)
    assert os.path.exists(os.path.join(folder, "Bounced", "mix.wav")), "no watcher in snapshot mode"
    assert session.read_settings().get("helperWinX") is None

    # A folder at the snapshot path is not removed in its place.
    os.unlink(png)
    os.mkdir(png)
    result = session.run([helper], env={"KESTRELIX_HELPER_SNAPSHOT": png})
    assert result.returncode == 1
    assert os.path.isdir(png)
