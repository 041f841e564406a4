"""A private JACK server on the dummy backend, one per test.

Each server gets a unique name so parallel test runs never share one; clients
reach it through JACK_DEFAULT_SERVER (see JackServer.client_env).
"""

import glob
import itertools
import os
import re
import shutil
import tempfile

import jack

from . import procs

_serial = itertools.count()


def unique_name(prefix):
    """A name unique to this process and call, short enough for JACK."""
    return "%s%d_%d" % (prefix, os.getpid(), next(_serial))


def _quiet(_message):
    pass


class JackServer:
    """jackd -d dummy at a chosen rate and period, stopped by PID."""

    def __init__(self, name=None, rate=48000, period=256, *, sync=False, log_dir=None,
                 start_timeout=10.0, stop_timeout=5.0):
        if shutil.which("jackd") is None:
            raise RuntimeError("jackd not found (Debian package jackd2)")
        self.name = name or unique_name("kx")
        self.rate = int(rate)
        self.period = int(period)
        # Synchronous mode waits for a late client instead of dropping its
        # cycle: timing suffers, but no client loses a block.
        self.sync = bool(sync)
        self.start_timeout = start_timeout
        self.stop_timeout = stop_timeout
        self._own_log_dir = log_dir is None
        self.log_dir = log_dir or tempfile.mkdtemp(prefix="kxjack_")
        self.log_path = os.path.join(self.log_dir, "jackd-%s.log" % self.name)
        self.proc = None

    def client_env(self, base=None):
        """An environment whose JACK clients talk to this server only."""
        env = dict(os.environ if base is None else base)
        env["JACK_DEFAULT_SERVER"] = self.name
        env["JACK_NO_START_SERVER"] = "1"
        env["JACK_NO_AUDIO_RESERVATION"] = "1"
        return env

    def start(self):
        # Otherwise the other server would answer our readiness probe.
        taken = self.open_client("kxprobe")
        if taken is not None:
            taken.close()
            raise RuntimeError("a JACK server named %s is already running" % self.name)
        argv = ["jackd", "-n", self.name] + (["-S"] if self.sync else []) + ["-d", "dummy",
                "-r", str(self.rate), "-p", str(self.period)]
        self.proc = procs.start(argv, env=self.client_env(), log_path=self.log_path)
        answered = procs.wait_until(self._answers, timeout=self.start_timeout, interval=0.1)
        if not answered or not self.is_running():
            log = procs.read_log(self.log_path)
            self.stop()
            raise RuntimeError("jackd %s did not come up within %.0f s:\n%s"
                               % (self.name, self.start_timeout, log))
        return self

    def _answers(self):
        if self.proc.poll() is not None:
            return True  # exited: reported by the caller's check below
        client = self.open_client("kxprobe")
        if client is None:
            return False
        client.close()
        return True

    def is_running(self):
        return self.proc is not None and self.proc.poll() is None

    def open_client(self, client_name):
        """A python JACK client on this server, or None when it does not answer."""
        jack.set_error_function(_quiet)
        jack.set_info_function(_quiet)
        try:
            return jack.Client(client_name, servername=self.name,
                               no_start_server=True)
        except jack.JackError:
            return None

    def xrun_count(self):
        """Xruns jackd has logged so far."""
        return len(re.findall(r"XRun", procs.read_log(self.log_path, limit=10**7)))

    def stop(self):
        """Stops jackd by PID; returns its exit code (None if it would not die)."""
        code = procs.stop(self.proc, timeout=self.stop_timeout)
        if self.proc is not None and self.proc.poll() is not None:
            self._remove_shared_memory()
        if self._own_log_dir and not os.environ.get("KX_KEEP_LOGS"):
            shutil.rmtree(self.log_dir, ignore_errors=True)
        return code

    def _remove_shared_memory(self):
        # A killed jackd leaves its segments behind; the name is ours alone.
        for pattern in ("jack_%s_*", "jack_sem.*_%s_*"):
            for path in glob.glob(os.path.join("/dev/shm", pattern % glob.escape(self.name))):
                try:
                    os.unlink(path)
                except OSError:
                    pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
