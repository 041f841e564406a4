"""Retries that a test took, kept for the end-of-run summary (conftest.py).

A test that runs a measurement more than once on a loaded machine calls
`retried` with how many runs it took and why the earlier ones did not count.
"""

_lines = []


def retried(test, runs, reasons):
    """Records that `test` needed `runs` runs; `reasons` says what the earlier ones showed."""
    if runs > 1:
        _lines.append("%s: %d runs (%s)" % (test, runs, reasons))


def retry_lines():
    return list(_lines)
