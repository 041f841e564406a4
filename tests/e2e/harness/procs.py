"""Child processes owned by the tests: started in their own session, stopped by PID.

Nothing here ever looks a process up by name; every process is stopped through
the handle that started it, with bounded waits and a process-group kill as the
last resort.
"""

import os
import signal
import subprocess
import time


# A display no server answers on. JUCE falls back to ":0.0" when DISPLAY is
# unset, and there it may meet another test's Xvfb and die with it.
NO_DISPLAY = ":65533"
# A system bus no daemon answers on. The network namespaces do not cover the
# system bus: through it a Sender would reach the machine's own Avahi daemon
# and be announced on the real network. Tests that need Avahi start their own
# daemon on a bus of their own and say so in the environment they pass.
NO_SYSTEM_BUS = "unix:path=/nonexistent/tessane-no-bus"


def start(argv, *, env=None, stdin=subprocess.DEVNULL, log_path=None, cwd=None):
    """Starts argv in a new session (its own process group) and returns the Popen.

    Output goes to log_path when given (kept for diagnostics), else is discarded.
    A program given no DISPLAY gets one where no X server runs, and one given
    no system bus gets one where no daemon runs.
    """
    env = dict(os.environ if env is None else env)
    if not env.get("DISPLAY"):
        env["DISPLAY"] = NO_DISPLAY
    if not env.get("DBUS_SYSTEM_BUS_ADDRESS"):
        env["DBUS_SYSTEM_BUS_ADDRESS"] = NO_SYSTEM_BUS
    out = open(log_path, "wb") if log_path else subprocess.DEVNULL
    try:
        return subprocess.Popen(argv, env=env, stdin=stdin, stdout=out,
                                stderr=subprocess.STDOUT, cwd=cwd,
                                start_new_session=True)
    finally:
        if log_path:
            out.close()


def stop(proc, *, timeout=5.0, first_signal=signal.SIGTERM):
    """Stops proc by PID: first_signal, bounded wait, then SIGKILL to its group.

    Returns the exit code (negative for a signal). Safe to call twice.
    """
    if proc is None:
        return None
    if proc.poll() is not None:
        return proc.returncode
    try:
        os.kill(proc.pid, first_signal)
    except ProcessLookupError:
        pass
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def wait_until(predicate, *, timeout, interval=0.05):
    """Polls predicate until it returns a truthy value or timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def read_log(path, limit=4000):
    """The tail of a log file, for failure messages."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        return data[-limit:].decode("utf-8", "replace")
    except OSError:
        return ""
