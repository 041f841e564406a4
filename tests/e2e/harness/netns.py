"""Two network namespaces joined by a veth pair, created and removed by the test.

The veth pair is created inside the first namespace with its peer moved straight
into the second, so it never exists in the machine's own namespace. Multicast
is routed over the veth in both namespaces.
"""

import ctypes
import os
import re
import subprocess
import threading

from . import procs
from .jack import unique_name

PREFIX = "kxns"


def _ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), check=check, capture_output=True,
                          text=True, timeout=10)


def can_create_namespaces():
    """Whether this process may create namespaces (root, or CAP_SYS_ADMIN)."""
    return os.geteuid() == 0


def remove_stale():
    """Removes namespaces this harness left behind in runs whose process is gone."""
    listing = _ip("netns", "list", check=False).stdout
    for name in re.findall(r"^(%s(\d+)_\d+[ab])\b" % PREFIX, listing, re.M):
        namespace, pid = name[0], int(name[1])
        if not os.path.exists("/proc/%d" % pid):
            _ip("netns", "del", namespace, check=False)


class NetnsPair:
    """Namespaces a and b; a's veth0 has addr_a, b's veth1 has addr_b (/24)."""

    def __init__(self, addr_a="10.231.0.1", addr_b="10.231.0.2"):
        base = unique_name(PREFIX)
        self.a = base + "a"
        self.b = base + "b"
        self.addr = {self.a: addr_a, self.b: addr_b}
        self.dev = {self.a: "veth0", self.b: "veth1"}
        self._children = []
        self._created = []

    def create(self):
        remove_stale()
        try:
            for ns in (self.a, self.b):
                _ip("netns", "add", ns)
                self._created.append(ns)
            _ip("-n", self.a, "link", "add", "veth0", "type", "veth",
                "peer", "name", "veth1", "netns", self.b)
            for ns in (self.a, self.b):
                dev = self.dev[ns]
                _ip("-n", ns, "link", "set", "lo", "up")
                _ip("-n", ns, "addr", "add", self.addr[ns] + "/24", "dev", dev)
                _ip("-n", ns, "link", "set", dev, "multicast", "on")
                _ip("-n", ns, "link", "set", dev, "up")
                # Without a route, sending to a group fails with "network unreachable".
                _ip("-n", ns, "route", "add", "224.0.0.0/4", "dev", dev)
        except subprocess.CalledProcessError as error:
            self.remove()
            raise RuntimeError("could not create namespaces: %s" % (error.stderr or error))
        return self

    def run(self, ns, argv, *, timeout=10, env=None, check=False, input=None):
        """Runs argv inside ns to completion (bounded) and returns the CompletedProcess."""
        return subprocess.run(["ip", "netns", "exec", ns] + list(argv), env=env,
                              capture_output=True, text=True, timeout=timeout,
                              check=check, input=input)

    def popen(self, ns, argv, *, env=None, log_path=None, stdout=None):
        """Starts argv inside ns; it is stopped by PID at teardown if still running."""
        if stdout is not None:
            proc = subprocess.Popen(["ip", "netns", "exec", ns] + list(argv), env=env,
                                    stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=subprocess.PIPE, start_new_session=True)
        else:
            proc = procs.start(["ip", "netns", "exec", ns] + list(argv), env=env,
                               log_path=log_path)
        self._children.append(proc)
        return proc

    def remove(self):
        """Stops every process started here, then deletes both namespaces (and the veth)."""
        for proc in self._children:
            procs.stop(proc, timeout=3.0)
            for stream in (proc.stdout, proc.stderr):
                if stream is not None:
                    stream.close()
        self._children.clear()
        for ns in reversed(self._created):
            _ip("netns", "del", ns, check=False)
        self._created.clear()

    def exists(self):
        listing = _ip("netns", "list", check=False).stdout
        return any(re.search(r"^%s\b" % re.escape(ns), listing, re.M) for ns in (self.a, self.b))

    def __enter__(self):
        return self.create()

    def __exit__(self, *exc):
        self.remove()


_CLONE_NEWNET = 0x40000000


def in_namespace(ns, fn, timeout=30):
    """Runs fn() on a thread moved into namespace ns (setns affects only the
    calling thread) and returns its result; sockets it opens live there."""
    result = {}

    def body():
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        fd = os.open("/run/netns/%s" % ns, os.O_RDONLY)
        try:
            if libc.setns(fd, _CLONE_NEWNET) != 0:
                result["error"] = OSError(ctypes.get_errno(), "setns")
                return
        finally:
            os.close(fd)
        try:
            result["value"] = fn()
        except BaseException as error:  # noqa: B902 - handed to the caller
            result["error"] = error

    thread = threading.Thread(target=body, daemon=True)
    thread.start()
    thread.join(timeout)
    if thread.is_alive():
        raise TimeoutError("work in namespace %s did not finish in %s s" % (ns, timeout))
    if "error" in result:
        raise result["error"]
    return result["value"]
