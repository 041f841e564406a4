"""An LV2 plug-in hosted in jalv (console) on a given JACK server."""

import os
import shutil
import subprocess

from . import procs
from .jack import unique_name


class JalvHost:
    """jalv running one plug-in as a JACK client, with extra environment variables.

    lv2_path replaces LV2_PATH for the plug-in lookup (the built bundles' parent
    folders, or ~/.lv2 for installed copies); env adds variables (KESTRELIX_TONE,
    KESTRELIX_PORT, ...) to the plug-in's process.
    """

    def __init__(self, uri, server, *, env=None, lv2_path=None, client_name=None,
                 controls=None, start_timeout=15.0, stop_timeout=5.0):
        if shutil.which("jalv") is None:
            raise RuntimeError("jalv not found (Debian package jalv)")
        self.uri = uri
        self.server = server
        self.extra_env = dict(env or {})
        self.lv2_path = lv2_path
        self.client_name = client_name or unique_name("kxjalv")
        self.controls = dict(controls or {})
        self.start_timeout = start_timeout
        self.stop_timeout = stop_timeout
        self.log_path = os.path.join(server.log_dir, "jalv-%s.log" % self.client_name)
        self.proc = None
        self.audio_inputs = []
        self.audio_outputs = []

    def start(self):
        env = self.server.client_env()
        if self.lv2_path is not None:
            env["LV2_PATH"] = (self.lv2_path if isinstance(self.lv2_path, str)
                               else os.pathsep.join(self.lv2_path))
        env.update({k: str(v) for k, v in self.extra_env.items()})
        argv = ["jalv", "-n", self.client_name, "-x"]
        for symbol, value in self.controls.items():
            argv += ["-c", "%s=%s" % (symbol, value)]
        argv.append(self.uri)
        # jalv's console quits at end of input, so its stdin stays an open pipe.
        self.proc = procs.start(argv, env=env, stdin=subprocess.PIPE,
                                log_path=self.log_path)
        probe = self.server.open_client(unique_name("kxwatch"))
        if probe is None:
            self.stop()
            raise RuntimeError("JACK server %s is not answering" % self.server.name)
        try:
            # Ports register one by one: ready once the set stops changing.
            seen = []
            found = procs.wait_until(lambda: self._ports_settled(probe, seen)
                                     or not self.is_running(),
                                     timeout=self.start_timeout, interval=0.2)
            if not found or not self.is_running():
                code = self.stop()
                tail = [line for line in self.log().splitlines() if line.strip()][-3:]
                raise RuntimeError("jalv did not load %s (exit code %r): %s"
                                   % (self.uri, code, " | ".join(tail)))
        finally:
            probe.close()
        return self

    def _ports_settled(self, probe, seen):
        prefix = "^" + self.client_name + ":"
        ins = sorted(p.name for p in probe.get_ports(prefix, is_audio=True, is_input=True))
        outs = sorted(p.name for p in probe.get_ports(prefix, is_audio=True, is_output=True))
        current = (ins, outs)
        settled = bool(ins or outs) and seen == [current]
        seen[:] = [current]
        if settled:
            self.audio_inputs, self.audio_outputs = ins, outs
        return settled

    def is_running(self):
        return self.proc is not None and self.proc.poll() is None

    def log(self):
        return procs.read_log(self.log_path)

    def stop(self):
        """Ends jalv by PID: end of input first, then signals. Returns its exit code."""
        if self.proc is None:
            return None
        if self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        try:
            return self.proc.wait(timeout=self.stop_timeout)
        except subprocess.TimeoutExpired:
            return procs.stop(self.proc, timeout=self.stop_timeout)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def path_into_namespace(folder, ns, state_dir=None):
    """A PATH whose first `jalv` is a wrapper in folder that runs /usr/bin/jalv
    inside namespace ns (restoring state_dir when given). `ip netns exec`
    replaces itself with jalv, so the PID JalvHost stops stays jalv's."""
    wrapper = os.path.join(str(folder), "jalv")
    restore = " -l %s" % state_dir if state_dir else ""
    with open(wrapper, "w") as out:
        out.write("#!/bin/sh\nexec ip netns exec %s /usr/bin/jalv%s \"$@\"\n" % (ns, restore))
    os.chmod(wrapper, 0o755)
    return "%s:%s" % (folder, os.environ.get("PATH", ""))
