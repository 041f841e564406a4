"""A private desktop session for the helper's tests: Xvfb, a session bus of
its own (dbus-daemon --session), a fresh home with XDG folders, and the fake
xdg-open first on PATH. Everything is started and stopped by PID."""

import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from . import procs
from .xdisplay import Xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "..", "fakes")
FAKE_BROWSER_DIR = os.path.join(FAKES, "web_service", "browser")
FAKE_DESKTOP_DIR = os.path.join(FAKES, "desktop")


def fake_argv(script, *args):
    """The command line of a desktop fake, e.g. for a service the bus starts."""
    return ["/usr/bin/python3", os.path.abspath(os.path.join(FAKE_DESKTOP_DIR, script)), *args]


def built_helper(build_dir):
    found = glob.glob(os.path.join(build_dir, "helper", "TessaneHelper_artefacts", "*", "Tessane Helper"))
    return found[0] if found else None



class Session:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kx-desktop-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        for folder in (self.home, os.path.join(self.home, "Music")):
            os.makedirs(folder)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.browser_log = os.path.join(self.root, "browser.jsonl")
        self.procs = []
        self.xvfb = None
        self.bus = None
        self.env = None

    def start(self, bus=True, activatable=None):
        """activatable: {bus name: argv} of services the bus starts on their
        first call, as desktops start their notification server on demand.
        The bus reads no service folder of the machine's, so nothing else
        can be started."""
        self.xvfb = Xvfb(size="1280x800").start()
        env = {
            "PATH": FAKE_BROWSER_DIR + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_RUNTIME_DIR": self.runtime,
            "DISPLAY": self.xvfb.display,
            "FAKE_BROWSER_LOG": self.browser_log,
            "LANG": "C.UTF-8",
        }
        if bus:
            config = self._bus_config(activatable or {})
            self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                        start_new_session=True)
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        self.env = env
        return self

    def _bus_config(self, activatable):
        services = os.path.join(self.root, "dbus-services")
        os.makedirs(services)
        for name, argv in activatable.items():
            with open(os.path.join(services, name + ".service"), "w") as f:
                f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (name, " ".join(argv)))
        path = os.path.join(self.root, "session-bus.conf")
        # Any local user may connect, as to the display: a test may run the
        # helper as an ordinary user.
        with open(path, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                    "<servicedir>%s</servicedir><policy context=\"default\">"
                    '<allow user="*"/>'
                    '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>'
                    "</policy></busconfig>\n" % services)
        return path

    def spawn(self, argv, env=None, log_name=None):
        merged = dict(self.env)
        merged.update(env or {})
        log_path = os.path.join(self.root, log_name) if log_name else None
        proc = procs.start(argv, env=merged, log_path=log_path)
        self.procs.append(proc)
        return proc

    def run(self, argv, env=None, timeout=20):
        merged = dict(self.env)
        merged.update(env or {})
        return subprocess.run(argv, env=merged, capture_output=True, timeout=timeout)

    def start_fake(self, script, log_name, *extra):
        log_path = os.path.join(self.root, log_name)
        proc = subprocess.Popen(["/usr/bin/python3", os.path.join(FAKE_DESKTOP_DIR, script), log_path, *extra],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        self.procs.append(proc)
        if proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("%s did not start" % script)
        return log_path

    def visible_windows(self, name="Tessane"):
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", name], timeout=10)
        return result.stdout.split()

    def clipboard(self):
        result = self.run(["xclip", "-o", "-selection", "clipboard"], timeout=10)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None

    def browser_calls(self):
        try:
            with open(self.browser_log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def settings_file(self, ns=None):
        folder = "QuillonAudio" + ("-" + ns if ns else "")
        return os.path.join(self.env["XDG_CONFIG_HOME"], folder, "Kestrelix.settings")

    def write_settings(self, values, ns=None):
        path = self.settings_file(ns)
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        items = "".join('  <VALUE name="%s" val="%s"/>\n' % (k, v) for k, v in values.items())
        with open(path, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n%s</PROPERTIES>\n' % items)

    def read_settings(self, ns=None):
        import xml.etree.ElementTree as ET
        try:
            root = ET.parse(self.settings_file(ns)).getroot()
        except (OSError, ET.ParseError):
            return {}
        return {e.get("name"): e.get("val") for e in root.findall("VALUE")}

    def stop(self):
        for proc in reversed(self.procs):
            procs.stop(proc, timeout=3)
        if self.bus is not None:
            procs.stop(self.bus, timeout=3)
        if self.xvfb is not None:
            self.xvfb.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def wait_started(path, timeout=10):
    """Until the helper logging to path has made its start-up decision (the
    "intro: " line): by then its settings, folder watch, login item, tray and
    single-instance socket are all in place. Returns the line, or None."""
    def find():
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return None
        return next((line for line in text.splitlines() if line.startswith("intro: ")), None)
    return procs.wait_until(find, timeout=timeout)


def wait_for_line(path, predicate, timeout=10):
    def find():
        try:
            with open(path) as f:
                for line in f:
                    if line.strip():
                        record = json.loads(line)
                        if predicate(record):
                            return record
        except OSError:
            return None
        return None
    return procs.wait_until(find, timeout=timeout)
