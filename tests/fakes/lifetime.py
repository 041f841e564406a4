"""A fake started by a test binary ends with it.

When a test crashes, its fakes would otherwise live on and keep the test
runner's output pipe open, so the whole run would hang. Linux delivers SIGTERM
to us when the process that started us dies.
"""

import ctypes
import os
import signal

_PR_SET_PDEATHSIG = 1


def die_with_parent():
    parent = os.getppid()
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    # The parent may have died before the request took effect.
    if os.getppid() != parent:
        os.kill(os.getpid(), signal.SIGTERM)
