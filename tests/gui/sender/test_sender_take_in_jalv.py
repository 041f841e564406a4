"""A Listen Later take in a real host: the Sender LV2 in jalv.gtk3 under Xvfb
on a JACK dummy server, signed in, armed with a click, recorded while the JACK
transport rolls, kept with a click and uploaded to the fake service; the
listen link lands on the clipboard and its studio page opens once."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import xdisplay  # noqa: E402
from drive import Driver, FakeService, opened_urls  # noqa: E402
from harness.xdisplay import Xvfb, near  # noqa: E402

from harness import plugins, procs  # noqa: E402
from harness.jack import JackServer, unique_name  # noqa: E402

BLUE = (0x2F, 0x6B, 0xFA)


def is_red(p):
    return p[0] > 200 and p[1] < 120 and p[2] < 110


def test_record_keep_and_upload_a_take(bundle_dir):
    folder = tempfile.mkdtemp(prefix="kxtake_")
    service = FakeService(folder).start()
    try:
        with Xvfb() as x, JackServer(rate=48000, period=256) as jack:
            env = Driver.browser_env(service, folder, x.env(jack.client_env()))
            env["LV2_PATH"] = bundle_dir
            xdisplay.settings_with_token(env["XDG_CONFIG_HOME"], "tok-take-0123456789")
            log = os.path.join(folder, "jalv.log")
            host = procs.start(["jalv.gtk3", "-n", unique_name("kxtake"), plugins.SENDER_URI], env=env,
                               log_path=log)
            transport = jack.open_client(unique_name("kxroll"))
            try:
                box = procs.wait_until(lambda: xdisplay.find_card(x.grab()), timeout=40, interval=0.5)
                assert box, "no editor on the screen: " + procs.read_log(log)
                d = Driver(x, box[:2], "jalv-take")
                d.wait_for("signed-in", lambda i: near(d.at(i, 30, 275), BLUE) and near(d.at(i, 30, 118),
                                                                                      (0x16, 0x16, 0x18)))

                d.click(120, 334)  # record a listen later link
                d.wait_for("armed", lambda i: is_red(d.at(i, 49, 334)))

                transport.transport_start()
                d.wait_for("recording", lambda i: any(is_red(d.at(i, px, 377)) for px in range(20, 200)))
                time.sleep(1.5)  # the take's length: at least a second of it is checked below
                transport.transport_stop()
                d.wait_for("take-waiting", lambda i: near(d.at(i, 30, 334), BLUE))

                d.set_clipboard("before the upload")
                d.click(60, 334)  # keep & create link
                link = "https://%s/l/abcd1234" % service.host
                copied = procs.wait_until(lambda: d.clipboard() == link, timeout=30, interval=0.5)
                d.shot("kept")
                assert copied, (d.clipboard(), service.control("log"))
                assert procs.wait_until(lambda: any("edit=abcd1234" in u for u in opened_urls(folder)),
                                        timeout=20, interval=0.5), opened_urls(folder)
                d.shot("uploaded")

                uploads = [e for e in service.control("log")
                           if e.get("method") == "POST" and e.get("path") == "/api/upload"]
                assert len(uploads) == 1
                # At least a second of 24-bit stereo at 48 kHz went up as the file.
                sizes = [os.path.getsize(os.path.join(service.uploads, f)) for f in os.listdir(service.uploads)]
                assert sizes and max(sizes) >= 48000 * 6, sizes

                # Later ticks neither copy nor open the link again.
                d.set_clipboard("the producer's own")
                time.sleep(2.0)  # a copy or an open that must not come needs a window to show in
                assert d.clipboard() == "the producer's own"
                assert sum("edit=abcd1234" in u for u in opened_urls(folder)) == 1
                assert host.poll() is None, procs.read_log(log)
            finally:
                transport.close()
                procs.stop(host)
    finally:
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)
