"""Stalls of the machine's processors, seen from outside the programs under test.

One small process per processor this run may use, pinned to it, sleeps 10 ms
at a time and writes down every wake-up that came far too late. A processor
taken away for that long (a virtual machine's processor not scheduled by its
host, or one held by real-time work) freezes whatever ordinary thread sits on
it: a Receiver's network thread stopped for longer than its latency runs its
buffer dry, which is right for it to answer with a gap, and no fault of its
own. A JACK server's cycles can go on meanwhile on another processor, so the
capture's own cycle times do not show it.

The watchers start on first use and stop when the test process ends.
"""

import atexit
import os
import shutil
import sys
import tempfile

from . import procs

# A wake-up this late means the processor was gone; ordinary contention
# between threads delays one by a few milliseconds.
LATE_SECONDS = 0.1

_WATCHER = r"""
import os, sys, time
cpu, path, late = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
os.sched_setaffinity(0, {cpu})
with open(path, "w", buffering=1) as out:
    out.write("ready\n")
    before = time.monotonic()
    while True:
        time.sleep(0.01)
        now = time.monotonic()
        if now - before - 0.01 > late:
            out.write("%.6f %.6f\n" % (before, now))
        before = now
"""

_watch = None


class StallWatch:
    def __init__(self):
        self._dir = tempfile.mkdtemp(prefix="kxstalls_")
        self._logs = []
        self._procs = []
        for cpu in sorted(os.sched_getaffinity(0)):
            path = os.path.join(self._dir, "cpu%d" % cpu)
            self._logs.append((cpu, path))
            self._procs.append(procs.start([sys.executable, "-c", _WATCHER, str(cpu), path, str(LATE_SECONDS)]))
        ready = lambda: all(procs.read_log(path).startswith("ready") for _, path in self._logs)  # noqa: E731
        if not procs.wait_until(ready, timeout=5.0, interval=0.05):
            self.close()
            raise RuntimeError("the processor stall watchers did not start")

    def stalls(self, start, end):
        """["cpu N: M ms", ...] for every stall that overlapped [start, end]
        (time.monotonic() seconds)."""
        found = []
        for cpu, path in self._logs:
            for line in procs.read_log(path, limit=10**7).splitlines():
                parts = line.split()
                if len(parts) != 2:
                    continue  # "ready", or a line still being written
                slept_at, woke_at = float(parts[0]), float(parts[1])
                if woke_at >= start and slept_at <= end:
                    found.append("cpu %d: %.0f ms" % (cpu, 1000.0 * (woke_at - slept_at)))
        return found

    def close(self):
        for proc in self._procs:
            procs.stop(proc, timeout=2.0)
        self._procs = []
        if not os.environ.get("KX_KEEP_LOGS"):
            shutil.rmtree(self._dir, ignore_errors=True)


def watch():
    """The run's watcher, started on first use (give it time to see a stall
    before the moment of interest: a capture's `watch_before`)."""
    global _watch
    if _watch is None:
        _watch = StallWatch()
        atexit.register(_watch.close)
    return _watch
