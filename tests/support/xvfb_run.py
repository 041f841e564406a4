#!/usr/bin/python3
"""Runs one command on a private Xvfb display and ends the server (by its PID)
afterwards. GUI tests run through it, so nothing depends on the caller's
display. Exits with the command's exit code."""
import os
import select
import subprocess
import sys


def start_display():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        # -noreset: a client connecting while the server resets after its last
        # client left would be refused.
        ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 20)
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb did not report a display")
            number += chunk
    except Exception:
        stop(server)
        raise
    finally:
        os.close(read_end)
    return server, ":" + number.decode().strip()


def stop(server):
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: xvfb_run.py COMMAND [ARG...]")
    server, display = start_display()
    try:
        code = subprocess.call(sys.argv[1:], env=dict(os.environ, DISPLAY=display))
    finally:
        stop(server)
    sys.exit(code)


if __name__ == "__main__":
    main()
