"""The real helper against a fake service that hands out its links on a host of
their own, and answers 200 without a link it can use: a bounce goes out once,
lands in "Uploaded", and its link (when there is one) is reported, recovered
after a lost answer, and opened in the studio from the notification."""

import os
import signal
import time

import dbus

from harness import desktop, procs
from test_helper_bounce import MIDDOT, TOKEN, helper_path, rig  # noqa: F401 (fixtures)

LINKS_HOST = "listen.links-elsewhere.example"


def invoke(session, nid, action):
    bus = dbus.bus.BusConnection(session.env["DBUS_SESSION_BUS_ADDRESS"])
    server = bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    server.Invoke(dbus.UInt32(nid), action, dbus_interface="org.tessane.FakeNotifications")
    bus.close()


def test_upload_and_studio_link_on_another_host(rig):  # noqa: F811
    rig.service.control("links-host", {"host": LINKS_HOST})
    link = "https://%s/l/abcd1234" % LINKS_HOST
    path = rig.write("elsewhere mix.wav", 6000)
    inode = os.stat(path).st_ino
    rig.start_helper(copy_link=True)

    archived = os.path.join(rig.uploaded, "elsewhere mix.wav")
    assert procs.wait_until(lambda: os.path.exists(archived), timeout=20), (rig.state(), rig.log())
    assert procs.wait_until(lambda: rig.state_of(inode, "state") == "done", timeout=5), rig.state()
    assert rig.state_of(inode, "link") == link
    assert rig.state()["sentCount"] == "1"

    notice = desktop.wait_for_line(rig.notifications, lambda r: True)
    assert notice, rig.log()
    assert notice["summary"] == "elsewhere mix"
    assert notice["body"] == "sent " + MIDDOT + " link copied"
    assert procs.wait_until(lambda: rig.session.clipboard() == link, timeout=5), rig.session.clipboard()

    # The notification opens the studio through the service's studio link,
    # which lives on the links host too, on the edit page of this link.
    invoke(rig.session, notice["id"], "default")
    opened = procs.wait_until(rig.session.browser_calls, timeout=10)
    assert opened, rig.log()
    assert [c["argv"] for c in opened] == [["https://%s/studio#t=st-%s&edit=abcd1234" % (LINKS_HOST, TOKEN)]]
    assert rig.service.requests("POST", "/api/studio-link")

    time.sleep(1.5)  # a second POST would start on the watcher's 1 s tick
    assert len(rig.service.posts()) == 1


def test_a_lost_answer_is_recovered_from_another_host(rig):  # noqa: F811
    rig.service.script("POST", "/api/upload", 200, {}, times=1, stall=True)
    path = rig.write("cut short.wav", 8000)
    inode = os.stat(path).st_ino
    rig.start_helper()
    assert procs.wait_until(lambda: len(rig.service.posts()) == 1, timeout=20), rig.log()
    rig.stop_helper(sig=signal.SIGKILL)
    received = rig.service.posts()[0]["time"]

    link = "https://%s/l/kept" % LINKS_HOST
    rig.service.script("GET", "/api/links", 200,
                       {"links": [{"title": "cut short", "createdAt": int(received * 1000), "url": link}]}, times=0)
    rig.start_helper()
    archived = os.path.join(rig.uploaded, "cut short.wav")
    assert procs.wait_until(lambda: os.path.exists(archived), timeout=20), rig.log()
    assert procs.wait_until(lambda: rig.state_of(inode, "state") == "done", timeout=5), rig.state()
    assert rig.state_of(inode, "link") == link
    time.sleep(1.5)
    assert rig.service.requests("GET", "/api/links"), "the lost upload was not looked up"
    assert len(rig.service.posts()) == 1, "the service had it: nothing is sent again"


def test_a_200_without_a_usable_link_is_sent_once(rig):  # noqa: F811
    # Every POST would get the same answer: the file is on the service, but
    # the answer names no link this helper may show.
    rig.service.script("POST", "/api/upload", 200, {"url": "https://user@%s/l/1" % LINKS_HOST}, times=0)
    path = rig.write("no link.wav", 6000)
    inode = os.stat(path).st_ino
    rig.start_helper(copy_link=True)
    assert procs.wait_until(lambda: len(rig.service.posts()) == 1, timeout=20), rig.log()
    first = rig.service.posts()[0]["time"]

    archived = os.path.join(rig.uploaded, "no link.wav")
    assert procs.wait_until(lambda: os.path.exists(archived), timeout=10), (rig.state(), rig.log())
    assert procs.wait_until(lambda: rig.state_of(inode, "state") == "done", timeout=5), rig.state()
    assert rig.state_of(inode, "link") in (None, "")
    assert rig.state()["sentCount"] == "1"
    notice = desktop.wait_for_line(rig.notifications, lambda r: True)
    assert notice, rig.log()
    # No link was copied, so the notification does not say so.
    assert notice["body"] == "sent " + MIDDOT + " 7 days"
    # Nothing to open or copy: no buttons that would do nothing.
    assert notice["actions"] == [], notice
    assert rig.session.clipboard() in (None, "")

    # A failed upload would be posted again 10 s after the first.
    time.sleep(max(0.0, first + 12.5 - time.time()))
    assert len(rig.service.posts()) == 1
    assert os.listdir(rig.bounced) == []


def test_links_without_a_token_get_a_notice_each(rig):  # noqa: F811
    # The answer promises a url, not a token: each of these bounces got a link alone.
    links = ["https://%s/l/%s" % (LINKS_HOST, name) for name in ("first-take", "second-take")]
    for link in links:
        rig.service.script("POST", "/api/upload", 200, {"url": link}, times=1)
    rig.write("first take.wav", 6000)
    rig.write("second take.wav", 6000, seed=2)
    rig.start_helper()
    assert procs.wait_until(lambda: len(rig.notices()) == 2, timeout=30), (rig.notices(), rig.log())
    posted = [p["parts"][6]["filename"] for p in rig.service.posts()]
    assert sorted(posted) == ["first take.wav", "second take.wav"]
    link_of = {os.path.splitext(name)[0]: link for name, link in zip(posted, links)}

    notices = rig.notices()
    assert sorted(n["summary"] for n in notices) == ["first take", "second take"]
    # Side by side: neither replaces the other, and both keep "copy link".
    assert [n["replaces_id"] for n in notices] == [0, 0], notices
    assert notices[0]["id"] != notices[1]["id"]
    for notice in notices:
        assert notice["actions"] == ["copy", "copy link"], notice
    assert rig.session.clipboard() in (None, "")

    # The earlier one's "copy link" still copies its own file's link.
    for notice in notices:
        invoke(rig.session, notice["id"], "copy")
        link = link_of[notice["summary"]]
        assert procs.wait_until(lambda: rig.session.clipboard() == link, timeout=5), (rig.session.clipboard(), link)
