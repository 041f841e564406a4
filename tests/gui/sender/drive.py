"""Driving the Sender's editor in a real window: the fake web service and
relay as a child process, and a producer's clicks, keys, screenshots and
clipboard reads through xdotool, PIL and xclip."""

import json
import os
import ssl
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness import procs  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fakes")
OUT = os.path.join(os.environ.get("TESSANE_BUILD_DIR", "/tmp"), "snapshots")


class FakeService:
    def __init__(self, folder):
        self.folder = folder
        self.proc = None

    def start(self):
        ca_dir = os.path.join(self.folder, "ca")
        subprocess.run(["/usr/bin/python3", os.path.join(FAKES, "testca.py"), ca_dir], check=True,
                       capture_output=True, timeout=60)
        self.ca = os.path.join(ca_dir, "ca.pem")
        self.uploads = os.path.join(self.folder, "uploads")
        os.makedirs(self.uploads, exist_ok=True)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(FAKES, "web_service", "service.py"),
             "--cert", os.path.join(ca_dir, "server.pem"), "--key", os.path.join(ca_dir, "server-key.pem"),
             "--port", "0", "--relay-port", "4242", "--upload-dir", self.uploads],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        words = self.proc.stdout.readline().split()
        assert words and words[0] == "listening", "the fake service did not start"
        self.port = int(words[1])
        self.host = "127.0.0.1:%d" % self.port
        return self

    def control(self, what):
        context = ssl.create_default_context(cafile=self.ca)
        with urllib.request.urlopen("https://%s/_control/%s" % (self.host, what), context=context,
                                    timeout=10) as answer:
            return json.loads(answer.read())

    def stop(self):
        procs.stop(self.proc)


class Driver:
    def __init__(self, x, origin, name):
        self.x = x
        self.out = os.path.join(OUT, name)
        self.x0, self.y0 = origin
        self.step = 0

    def click(self, ex, ey):
        self.x.xdotool("mousemove", "--sync", self.x0 + ex, self.y0 + ey)
        time.sleep(0.15)  # a producer's pace: the editor sees the pointer arrive (hover) before the press
        self.x.xdotool("click", "1")
        time.sleep(0.3)  # and lets go of the mouse before the next move

    def shot(self, name):
        img = self.x.grab()
        os.makedirs(self.out, exist_ok=True)
        self.step += 1
        img.save(os.path.join(self.out, "%02d-%s.png" % (self.step, name)))
        return img

    def at(self, img, ex, ey):
        return img.getpixel((self.x0 + ex, self.y0 + ey))

    def wait_for(self, name, test, timeout=20):
        result = procs.wait_until(lambda: test(self.x.grab()), timeout=timeout, interval=0.3)
        img = self.shot(name)
        assert result, "screen '%s' did not come" % name
        return img

    def clipboard(self):
        run = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.x.env(), capture_output=True,
                             text=True, timeout=10)
        return run.stdout

    def set_clipboard(self, text):
        subprocess.run(["xclip", "-i", "-selection", "clipboard", "-loops", "1"], input=text, text=True,
                       env=self.x.env(), timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def browser_env(service, folder, base):
        """base plus what points the plug-in at the fake service and browser."""
        env = dict(base)
        env.update({
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "SSL_CERT_FILE": service.ca,
            "KESTRELIX_SERVICE_HOST": service.host,
            "KESTRELIX_SIGNIN_HOST": service.host,
            "FAKE_SERVICE_URL": "https://" + service.host,
            "FAKE_BROWSER_LOG": os.path.join(folder, "browser.log"),
            "PATH": os.path.join(FAKES, "web_service", "browser") + ":" + os.environ["PATH"],
        })
        return env


def opened_urls(folder):
    path = os.path.join(folder, "browser.log")
    if not os.path.exists(path):
        return []
    return [json.loads(line)["url"] for line in open(path)]
